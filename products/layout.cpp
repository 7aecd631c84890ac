#include "products/layout.h"

#include <cctype>
#include <cstdio>

#include "common/names.h"

namespace lrit::products {

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Two(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

// The longest {filename} put in a path: room for the folders and an extension within the
// 255 bytes a file system holds for a name.
constexpr size_t kMaxFileName = 160;

// The file's own name as one safe path part: separators, "..", control bytes and a
// leading dot made harmless, cut short without splitting a UTF-8 character; a file
// without a name of its own is named by what it is and its time.
std::string OwnName(const product_identity& id, const std::string& stamp) {
  std::string name = id.name;
  if (name.size() > kMaxFileName) {
    size_t cut = kMaxFileName;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.empty()) {
    return Upper(id.satellite) + "_" + Upper(id.region) + "_" + Upper(id.channel) + "_" + stamp;
  }
  return SafeFileName(name);
}

// The value of one field; false when there is no such field.
bool Field(const std::string& name, const product_identity& id, const std::string& ext,
           std::string& out) {
  const utc_time t = UtcTime(id.time_ms);
  const std::string year = std::to_string(t.year);
  if (name == "satellite") out = id.satellite;
  else if (name == "region") out = id.region;
  else if (name == "channel") out = id.channel;
  else if (name == "SATELLITE") out = Upper(id.satellite);
  else if (name == "REGION") out = Upper(id.region);
  else if (name == "CHANNEL") out = Upper(id.channel);
  else if (name == "date") out = year + "-" + Two(t.month) + "-" + Two(t.day);
  else if (name == "stamp")
    out = year + Two(t.month) + Two(t.day) + "T" + Two(t.hour) + Two(t.minute) + Two(t.second) + "Z";
  else if (name == "filename")
    out = OwnName(id, year + Two(t.month) + Two(t.day) + "T" + Two(t.hour) + Two(t.minute) +
                          Two(t.second) + "Z");
  else if (name == "time") out = Two(t.hour) + Two(t.minute) + Two(t.second);
  else if (name == "year") out = year;
  else if (name == "month") out = Two(t.month);
  else if (name == "day") out = Two(t.day);
  else if (name == "hour") out = Two(t.hour);
  else if (name == "minute") out = Two(t.minute);
  else if (name == "second") out = Two(t.second);
  else if (name == "ext") out = ext;
  else return false;
  return true;
}

// Walks the template: literal text and fields in turn. Returns what is wrong, or "".
std::string Expand(const std::string& layout, const product_identity& id, const std::string& ext,
                   std::string& out) {
  out.clear();
  for (size_t at = 0; at < layout.size();) {
    if (layout[at] == '}') return "a '}' without its '{' at " + std::to_string(at + 1);
    if (layout[at] != '{') {
      out += layout[at++];
      continue;
    }
    const size_t end = layout.find('}', at);
    if (end == std::string::npos) return "a '{' without its '}' at " + std::to_string(at + 1);
    const std::string name = layout.substr(at + 1, end - at - 1);
    std::string value;
    if (!Field(name, id, ext, value)) return "unknown field {" + name + "}";
    out += value;
    at = end + 1;
  }
  return "";
}

}  // namespace

Status CheckLayout(const std::string& layout) {
  std::string out;
  if (const std::string wrong = Expand(layout, product_identity{}, "png", out); !wrong.empty()) {
    return Status::Failed("layout '" + layout + "': " + wrong);
  }
  if (ExpandLayout(layout, product_identity{}, "png").empty() || out.back() == '/') {
    return Status::Failed("layout '" + layout + "': it must end in a file name");
  }
  return Status();
}

std::string ExpandLayout(const std::string& layout, const product_identity& id,
                         const std::string& ext) {
  std::string text;
  if (!Expand(layout, id, ext, text).empty()) return "";
  // A file without an extension ("{filename}.{ext}" for a name without one) ends in no dot.
  if (ext.empty()) {
    while (!text.empty() && text.back() == '.') text.pop_back();
  }
  std::string path;
  size_t at = 0;
  while (at <= text.size()) {
    size_t slash = text.find_first_of("/\\", at);
    if (slash == std::string::npos) slash = text.size();
    const std::string part = text.substr(at, slash - at);
    if (!part.empty() && part != "." && part != "..") {
      path += (path.empty() ? "" : "/") + SafeFileName(part);
    }
    at = slash + 1;
  }
  return path;
}

}  // namespace lrit::products
