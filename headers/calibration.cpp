/*
 * Turns the text of header records into values. RecordText finds a record and gives a view of its
 * text, which the parsers can take. ParseCalibration splits it with ForEachLine and reads the
 * pieces with Trim and Number; ParseAncillaryText does its own splitting, where ';' also ends an
 * item, and AncillaryValue searches its result. The views point into the caller's bytes, which
 * must outlive them, while the parsers return strings of their own.
 */
#include "headers/calibration.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

namespace lrit {
namespace {

constexpr int kMaxCount = 65535;  // counts are at most 16 bits (HRIT: 10)

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\0'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
  return s;
}

// Calls `line` for every line of `text`, whichever of LF, CR LF or CR ends it.
template <typename F>
void ForEachLine(std::string_view text, F&& line) {
  size_t start = 0;
  // Running i up to text.size() itself closes a last line that has no line end.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
      line(text.substr(start, i - start));
      if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
}

// The whole of `s` as a number of type T, or nothing.
template <typename T>
std::optional<T> Number(std::string_view s) {
  T v{};
  // Stripping a '+' moves only the front of the view, so this end stays right.
  const char* end = s.data() + s.size();
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);  // from_chars takes no '+'
  const auto [p, ec] = std::from_chars(s.data(), end, v);
  // Comparing p with end refuses trailing characters: "12x" stops at the x and gives nothing.
  if (ec != std::errc() || p != end || s.empty()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<calibration> ParseCalibration(std::string_view text) {
  calibration c;
  std::map<int, double> points;
  ForEachLine(text, [&](std::string_view line) {
    const size_t eq = line.find(":=");
    if (eq == std::string_view::npos) return;
    const std::string_view key = Trim(line.substr(0, eq));
    const std::string_view value = Trim(line.substr(eq + 2));
    if (key == "_NAME") {
      c.name = value;
    } else if (key == "_UNIT") {
      c.unit = value;
    } else if (key == "HALFTONE" || key == "$HALFTONE") {
      const std::optional<int> bits = Number<int>(value);
      if (bits && *bits > 0 && *bits <= 16) c.halftone = *bits;
    } else {
      // Names not matched above fail to read as an int and drop out here.
      const std::optional<int> count = Number<int>(key);
      const std::optional<double> v = Number<double>(value);
      if (count && *count >= 0 && *count <= kMaxCount && v && std::isfinite(*v)) {
        // The map sorts the counts and lets a later line overwrite an earlier one: 255:=96.19
        // followed by 255:=97 leaves 97.
        points[*count] = *v;
      }
    }
  });
  // A HALFTONE line alone does not make a table.
  if (c.name.empty() && c.unit.empty() && points.empty()) return std::nullopt;
  c.points.assign(points.begin(), points.end());
  return c;
}

std::optional<calibration> ParseCalibration(std::span<const uint8_t> text) {
  return ParseCalibration(
      std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

std::vector<std::pair<std::string, std::string>> ParseAncillaryText(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    // The end of the text closes the last item too. CR LF ends two items, the second one empty and
    // skipped below.
    if (i < text.size() && text[i] != ';' && text[i] != '\n' && text[i] != '\r') continue;
    const std::string_view item = Trim(text.substr(start, i - start));
    start = i + 1;
    if (item.empty()) continue;
    // Only the first '=' splits, so "a=b=c" gives key "a" and value "b=c".
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(std::string(item), std::string());
    } else {
      pairs.emplace_back(std::string(Trim(item.substr(0, eq))),
                         std::string(Trim(item.substr(eq + 1))));
    }
  }
  return pairs;
}

std::optional<std::string> AncillaryValue(
    const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::optional<std::string_view> RecordText(std::span<const uint8_t> file,
                                           const lrit_headers& headers, uint8_t type) {
  for (const header_record& r : headers.records) {
    if (r.type != type) continue;
    // ParseHeaders keeps only records inside the file; checked again as `headers` is the
    // caller's.
    if (r.length < RECORD_HEADER_SIZE || uint64_t{r.offset} + r.length > file.size()) {
      // A first match that does not fit ends the search; later records of the type are not tried.
      return std::nullopt;
    }
    // A record of length 3 gives an empty text, which differs from finding no record.
    return std::string_view(reinterpret_cast<const char*>(file.data()) + r.offset + 3,
                            r.length - RECORD_HEADER_SIZE);
  }
  return std::nullopt;
}

}  // namespace lrit
