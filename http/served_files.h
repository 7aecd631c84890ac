// The products folder over HTTP, read-only: which file a request path names, if any, and
// the newest images for the dashboard's thumbnails.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lrit {

// The real path (symbolic links resolved) of what `relative` (the request path after
// "/products/", percent-decoded) names inside the folder whose real path is `root`, or
// nothing when it would lie outside: a ".." or "." component, an absolute path, a backslash or
// NUL, a hidden name (a file still being written lies under a dot name), or a symbolic
// link anywhere on the way that leads out of the folder.
std::optional<std::string> ResolveInside(const std::string& root, const std::string& relative);

// A folder inside the products folder as a small HTML page of links (hidden names left
// out). `relative`: the folder's request path after "/products/", empty for the top.
std::string FolderListing(const std::string& real_dir, const std::string& relative);

// The media type a browser needs for a file of this name.
const char* MediaType(const std::string& name);

struct latest_image {
  std::string relative;  // path inside the folder, '/'-separated
  double modified;       // seconds since the epoch
};

// The newest image (PNG or JPEG) of each product under `root`, newest first, at most
// `count`. A product is the image's folder and its name with the digits left out, so that
// the images of one product taken at different times count as one. Symbolic links and
// hidden names are skipped; at most a few thousand entries are looked at.
std::vector<latest_image> LatestImages(const std::string& root, size_t count);

// `text` with every byte but the unreserved ones and '/' percent-encoded (RFC 3986
// section 2.3), for a link to a file whose name came from the downlink.
std::string PercentEncodePath(const std::string& text);

}  // namespace lrit
