#include "products/layout.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "common/names.h"

namespace lrit::products {

namespace {

std::string Upper(std::string s) {
  // toupper is defined for unsigned char values and EOF, so a char that may be negative is cast
  // first.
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

// The strftime conversions a {time:...} field may use: those of a date and time of day
// in the C locale's words and digits. Not %n and %t (line ends and tabs in a name), %c,
// %x and %X (the locale's own forms), %D (slashes, which would make folders), nor the E
// and O modifiers.
constexpr std::string_view kTimeConversions = "aAbBCdeFgGhHIjmMpRSTuUVwWyYzZ%";

// The longest a strftime expansion may be.
constexpr size_t kMaxTimeText = 128;

// What is wrong with a strftime format, or "".
std::string CheckTimeFormat(const std::string& format) {
  if (format.empty()) return "{time:} needs a format, e.g. {time:%Y%m%dT%H%M%SZ}";
  if (format.size() > kMaxTimeText / 2) return "a {time:...} format longer than 64 bytes";
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (i + 1 == format.size() || kTimeConversions.find(format[i + 1]) == std::string_view::npos) {
      return "{time:" + format + "}: '%" + (i + 1 < format.size() ? std::string(1, format[i + 1]) : "") +
             "' is not one of %" + std::string(kTimeConversions.substr(0, kTimeConversions.size() - 1)) +
             " (or %%)";
    }
    ++i;
  }
  return "";
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The value of one field (its name and the argument after ':'); false when there is no
// such field.
bool Field(const std::string& name, const std::string& argument, bool has_argument,
           const product_identity& id, const std::string& ext, std::string& out,
           std::string& wrong) {
  const utc_time t = UtcTime(id.time_ms);
  const std::string year = std::to_string(t.year);
  if (has_argument) {
    if (name == "region" && argument == "long") {
      out = RegionLongName(id.region);
    } else if (name == "time") {
      wrong = CheckTimeFormat(argument);
      if (!wrong.empty()) return false;
      std::tm tm{};
      tm.tm_year = t.year - 1900;
      tm.tm_mon = t.month - 1;
      tm.tm_mday = t.day;
      tm.tm_hour = t.hour;
      tm.tm_min = t.minute;
      tm.tm_sec = t.second;
      // The weekday and day of the year, which %a, %j, %U ... need.
      const int64_t days = id.time_ms >= 0 ? id.time_ms / 86400000 : (id.time_ms - 86399999) / 86400000;
      tm.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
      static constexpr int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
      const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
      tm.tm_yday = kBefore[(t.month - 1) % 12] + t.day - 1 + (leap && t.month > 2 ? 1 : 0);
      char text[kMaxTimeText];
      const size_t n = std::strftime(text, sizeof text, argument.c_str(), &tm);
      out.assign(text, n);
    } else {
      return false;
    }
    return true;
  }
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
  else if (name == "awips") out = id.awips.empty() ? "unknown" : id.awips;
  else if (name == "handler") out = id.handler.empty() ? "products" : id.handler;
  else return false;
  return true;
}

// Walks the template: literal text and fields in turn. Each field's value is one safe
// file name (no separator of its own) unless `raw`. Returns what is wrong, or "".
std::string Expand(const std::string& layout, const product_identity& id, const std::string& ext,
                   std::string& out, bool safe_values = false) {
  out.clear();
  for (size_t at = 0; at < layout.size();) {
    if (layout[at] == '}') return "a '}' without its '{' at " + std::to_string(at + 1);
    if (layout[at] != '{') {
      out += layout[at++];
      continue;
    }
    const size_t end = layout.find('}', at);
    if (end == std::string::npos) return "a '{' without its '}' at " + std::to_string(at + 1);
    const std::string inside = layout.substr(at + 1, end - at - 1);
    // name[:argument](|filter)*
    const size_t bar = inside.find('|');
    const std::string head = inside.substr(0, bar);
    const size_t colon = head.find(':');
    const std::string name = head.substr(0, colon);
    const std::string argument = colon == std::string::npos ? "" : head.substr(colon + 1);
    std::string value, wrong;
    if (!Field(name, argument, colon != std::string::npos, id, ext, value, wrong)) {
      return wrong.empty() ? "unknown field {" + inside + "}" : wrong;
    }
    for (size_t f = bar; f != std::string::npos;) {
      const size_t next = inside.find('|', f + 1);
      const std::string filter = inside.substr(f + 1, next == std::string::npos ? std::string::npos : next - f - 1);
      if (filter == "lower") {
        value = Lower(value);
      } else if (filter == "upper") {
        value = Upper(value);
      } else {
        return "unknown filter |" + filter + " in {" + inside + "} (|lower or |upper)";
      }
      f = next;
    }
    if (safe_values && !value.empty()) value = SafeFileName(value);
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
  // out.back() needs a non-empty out. It is reached only when the expanded path is not empty, and
  // then out is not empty either.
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

std::string RegionLongName(const std::string& region) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"fd", "Full Disk"},      {"m1", "Mesoscale 1"}, {"m2", "Mesoscale 2"},
      {"meso", "Mesoscale"},    {"conus", "CONUS"},    {"ela", "Extended Local Area"},
      {"la", "Local Area"},     {"unknown", "Unknown"},
  };
  for (const auto& [code, name] : kNames) {
    if (region == code) return name;
  }
  return Upper(region);
}

Status CheckNameTemplate(const std::string& name_template) {
  const auto bad = [&](const std::string& why) {
    return Status::Failed("name template '" + name_template + "': " + why);
  };
  if (name_template.empty()) return bad("must not be empty");
  if (name_template.size() > 512) return bad("longer than 512 bytes");
  std::string out;
  if (const std::string wrong = Expand(name_template, product_identity{}, "png", out, true);
      !wrong.empty()) {
    return bad(wrong);
  }
  if (name_template.front() == '/' || name_template.front() == '\\') {
    return bad("it must name a place inside the products folder, not an absolute path");
  }
  // The template's own text between separators: no "." or ".." folder (a field's value
  // cannot make one, it is one safe name).
  std::string literal;
  for (size_t at = 0; at <= name_template.size(); ++at) {
    const char c = at < name_template.size() ? name_template[at] : '/';
    if (c == '{') {
      literal += '{';
      at = name_template.find('}', at);
      continue;
    }
    if (c == '/' || c == '\\') {
      if (literal == ".." || literal == ".") return bad("a '" + literal + "' folder would lead out of its place");
      literal.clear();
    } else {
      literal += c;
    }
  }
  if (out.empty() || out.back() == '/' || out.back() == '\\') return bad("it must end in a file name");
  return Status();
}

Result<std::string> ExpandNameTemplate(const std::string& name_template, const product_identity& id) {
  if (Status checked = CheckNameTemplate(name_template); !checked.ok()) return checked;
  std::string text;
  if (const std::string wrong = Expand(name_template, id, "", text, true); !wrong.empty()) {
    return Status::Failed("name template '" + name_template + "': " + wrong);
  }
  std::string path;
  size_t at = 0;
  while (at <= text.size()) {
    size_t slash = text.find_first_of("/\\", at);
    if (slash == std::string::npos) slash = text.size();
    const std::string part = text.substr(at, slash - at);
    if (part == "." || part == "..") {
      return Status::Failed("name template '" + name_template + "': '" + text + "' would lead out of the products folder");
    }
    if (!part.empty()) path += (path.empty() ? "" : "/") + SafeFileName(part);
    at = slash + 1;
  }
  if (path.empty()) return Status::Failed("name template '" + name_template + "': names nothing");
  if (path.size() > kMaxTemplatePath) {
    return Status::Failed("name template '" + name_template + "': a name longer than " +
                          std::to_string(kMaxTemplatePath) + " bytes");
  }
  return path;
}

}  // namespace lrit::products
