// The products folder over HTTP, read-only: which file a request path names, if any.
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

// `text` with every byte but the unreserved ones and '/' percent-encoded (RFC 3986
// section 2.3), for a link to a file whose name came from the downlink.
std::string PercentEncodePath(const std::string& text);

}  // namespace lrit
