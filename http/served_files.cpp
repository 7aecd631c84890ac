/*
 * Maps request paths to real paths under a served root and makes what the answers need: folder
 * pages, media types and encoded links. ResolveInside has to come first, since FolderListing opens
 * whatever folder it is given without checking it. FolderListing reads the disk through the real
 * path and builds its links from the request path. Nothing is cached, so each lookup and listing
 * sees the file system as it is then.
 */
#include "http/served_files.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

namespace lrit {

namespace {

// A folder listing names this many entries at most.
constexpr size_t kMaxEntriesLooked = 20000;

// Only the letters of `s` are folded, so `suffix` must be in lower case: "A.PNG" matches ".png".
bool EndsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  return true;
}

// One pass over the input, so the '&' of an entity just written is not escaped again.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> ResolveInside(const std::string& root, const std::string& relative) {
  // c_str() below ends at the first NUL, so a name holding one would otherwise be resolved as its
  // shorter beginning.
  if (relative.find('\0') != std::string::npos || relative.find('\\') != std::string::npos ||
      (!relative.empty() && relative.front() == '/'))
    return std::nullopt;
  // Every component is a plain name: no "..", ".", hidden name or empty one ("a//b").
  size_t at = 0;
  while (at < relative.size()) {
    size_t slash = relative.find('/', at);
    if (slash == std::string::npos) slash = relative.size();
    const std::string component = relative.substr(at, slash - at);
    // A folder's own path may end with one '/'.
    if (component.empty() && slash == relative.size() && at > 0) break;
    if (component.empty() || component.front() == '.') return std::nullopt;
    at = slash + 1;
  }
  const std::string joined = relative.empty() ? root : root + "/" + relative;
  char real[PATH_MAX];
  // realpath needs the file to exist, so a missing name ends here as well.
  if (realpath(joined.c_str(), real) == nullptr) return std::nullopt;
  const std::string resolved = real;
  // `root` must itself be a real path for this comparison. The added '/' matters: with root
  // "/srv/p", "/srv/p2/x" shares the bare prefix but is not inside.
  if (resolved != root && resolved.compare(0, root.size() + 1, root + "/") != 0)
    return std::nullopt;
  return resolved;
}

std::string PercentEncodePath(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += c;
    } else {
      // A '%' in the name is encoded too, so the single decoding in ParseRequestLine gives back
      // the same bytes. A space, 0x20, becomes "%20".
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

std::string FolderListing(const std::string& real_dir, const std::string& relative) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives a page with an empty list, not an error.
  if (const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(real_dir.c_str()), closedir); dir) {
    while (const dirent* entry = readdir(dir.get())) {
      if (entry->d_name[0] == '.') continue;
      std::string name = entry->d_name;
      struct stat st;
      // stat follows links, so a link to a folder gets the '/' too; an entry whose stat fails is
      // listed without one.
      if (stat((real_dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) name += '/';
      names.push_back(std::move(name));
      // The cut comes before the sort, so in a larger folder the page holds the entries readdir
      // gave first, not the first by name.
      if (names.size() >= kMaxEntriesLooked) break;
    }
  }
  std::sort(names.begin(), names.end());
  std::string base = "/products/" + relative;
  if (base.back() != '/') base += '/';
  std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + HtmlEscape(base) +
      "</title></head><body><h1>" + HtmlEscape(base) + "</h1><ul>";
  // The encoded link holds no quote, '<' or '&', so it needs no HTML escaping; the visible name
  // does.
  for (const std::string& name : names)
    page += "<li><a href=\"" + PercentEncodePath(base + name) + "\">" + HtmlEscape(name) +
            "</a></li>";
  return page + "</ul></body></html>\n";
}

const char* MediaType(const std::string& name) {
  if (EndsWith(name, ".png")) return "image/png";
  if (EndsWith(name, ".jpg") || EndsWith(name, ".jpeg")) return "image/jpeg";
  if (EndsWith(name, ".json")) return "application/json";
  if (EndsWith(name, ".txt")) return "text/plain; charset=utf-8";
  // Anything else, .lrit files and received text of unknown kind among them, is offered
  // as bytes: never rendered as a page of this origin.
  return "application/octet-stream";
}

}  // namespace lrit
