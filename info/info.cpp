/*
 * Inspects the header area of a file and renders the findings as a text or JSON report.
 * InspectFile reads the bytes the primary header calls for and passes them, with the file's size,
 * to InspectBytes, which parses them and judges completeness; both reports then describe each
 * record from the bytes kept in `head`, so `head` and `headers` must come from the same
 * inspection. Damage does not empty the result: whatever records were parsed stay and are reported
 * beside `error`.
 */
#include "info/info.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "headers/bytes.h"
#include "headers/calibration.h"

namespace lrit {
namespace {

// Header areas are a few KB; more than this is damage, not read into memory.
constexpr uint64_t kMaxHeaderArea = 1 << 22;

// A text as a quoted string with control characters and bytes that are not printable
// ASCII escaped, so that no file can drive the terminal.
std::string Quoted(const std::string& s) {
  std::string q = "\"";
  char b[8];
  // Unsigned matters: as a signed char, byte 0xE9 would widen to ffffffe9 under %02x instead of
  // giving e9.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c == '\n') {
      q += "\\n";
    } else if (c < 0x20 || c >= 0x7F) {
      std::snprintf(b, sizeof b, "\\x%02x", c);
      q += b;
    } else {
      q += static_cast<char>(c);
    }
  }
  return q + "\"";
}

// The first lines of a long text for the text report (an image data function holds a
// calibration table of hundreds of lines); the JSON report gives it whole.
std::string FirstLines(const std::string& text, int lines) {
  int seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // The cut falls before the newline that ends the last line wanted: with `lines` 3, a\nb\nc\nd
    // becomes a\nb\nc ... and a text with fewer newlines comes back whole.
    if (text[i] == '\n' && ++seen == lines) return text.substr(0, i) + " ...";
  }
  return text;
}

std::string Key(const std::string& name) {
  std::string k = name;
  for (char& c : k) c = c == ' ' ? '_' : c;
  return k;
}

// The text records that are data, read as data beside their text: the calibration table
// of an image data function record, the pairs of an ancillary text record.
void AddParsedText(uint8_t type, const std::string& text, nlohmann::ordered_json& o) {
  if (type == IMAGE_DATA_FUNCTION_HEADER) {
    const std::optional<calibration> c = ParseCalibration(text);
    // A text that does not parse adds nothing; InfoJson has already stored it raw.
    if (!c) return;
    nlohmann::ordered_json j;
    j["name"] = c->name;
    j["unit"] = c->unit;
    if (c->halftone != 0) j["halftone"] = c->halftone;
    nlohmann::ordered_json points = nlohmann::ordered_json::array();
    for (const auto& [count, value] : c->points) points.push_back({count, value});
    j["points"] = std::move(points);
    o["calibration"] = std::move(j);
  } else if (type == ANCILLARY_TEXT_HEADER) {
    // A list of objects rather than one object keyed by name, so that a repeated key overwrites
    // nothing and the order stays.
    nlohmann::ordered_json pairs = nlohmann::ordered_json::array();
    for (const auto& [key, value] : ParseAncillaryText(text)) {
      pairs.push_back({{"key", key}, {"value", value}});
    }
    o["pairs"] = std::move(pairs);
  }
}

}  // namespace

// Returns true only when the headers parsed whole; missing data shows in `complete` alone. `bytes`
// may be just the front of the file, hence the separate size. `info` is not reset here, so the
// path set by InspectFile survives.
bool InspectBytes(std::span<const uint8_t> bytes, uint64_t file_size, file_info& info) {
  info.file_size = file_size;
  info.head.assign(bytes.begin(), bytes.end());
  const bool whole = ParseHeaders(info.head, info.headers);
  const lrit_headers& h = info.headers;
  if (!whole) {
    info.error = h.error;
  }
  if (h.records.empty()) return false;
  // Guards the unsigned subtraction: headers announcing 5000 bytes in a file of 3000 give 0 rather
  // than wrap to a huge count.
  info.data_bytes = file_size > h.total_header_length ? file_size - h.total_header_length : 0;
  info.expected_data_bytes = ExpectedDataBytes(h);
  info.complete = whole && info.data_bytes >= info.expected_data_bytes;
  return whole;
}

bool InspectFile(const std::string& path, file_info& info) {
  info = file_info{};
  info.path = path;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    info.error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> head(PRIMARY_HEADER_SIZE);
  uint64_t size = 0;
  bool ok = fseeko(f, 0, SEEK_END) == 0;
  if (ok) {
    const off_t end = ftello(f);
    ok = end >= 0;
    size = ok ? static_cast<uint64_t>(end) : 0;
  }
  // The primary header says how much to read.
  size_t n = static_cast<size_t>(std::min<uint64_t>(size, PRIMARY_HEADER_SIZE));
  if (ok && size >= PRIMARY_HEADER_SIZE) {
    ok = fseeko(f, 0, SEEK_SET) == 0 && std::fread(head.data(), 1, n, f) == n;
    const uint64_t total = Be32(&head[4]);
    // The smallest bound wins: a header length of 6000 in a file of 5000 bytes reads 5000, and a
    // damaged length cannot ask for more memory than kMaxHeaderArea.
    n = static_cast<size_t>(std::min({size, total, kMaxHeaderArea}));
  }
  head.resize(n);
  if (ok) ok = fseeko(f, 0, SEEK_SET) == 0 && std::fread(head.data(), 1, n, f) == n;
  // Saved first, since fclose may change errno.
  const int err = errno;
  std::fclose(f);
  if (!ok) {
    info.error = std::string("cannot read: ") + std::strerror(err);
    return false;
  }
  const bool whole = InspectBytes(head, size, info);
  // Follows the parse so that this message replaces any error caused by stopping at 4194304 bytes,
  // while the records found stay for the reports. A length beyond the end of the file keeps the
  // parser's own error.
  if (info.headers.total_header_length > kMaxHeaderArea && info.headers.total_header_length <= size) {
    info.error = "header area of " + std::to_string(info.headers.total_header_length) +
                 " bytes is implausibly large; read the first " + std::to_string(kMaxHeaderArea);
    info.complete = false;
    return false;
  }
  return whole;
}

std::string InfoText(const file_info& info) {
  std::string s = info.path + "\n";
  for (const header_record& r : info.headers.records) {
    const record_description d = DescribeRecord(info.head, r);
    s += "  " + d.name + " (type " + std::to_string(r.type) + ", " + std::to_string(r.length) +
         " bytes at " + std::to_string(r.offset) + ")";
    for (size_t i = 0; i < d.fields.size(); ++i) {
      const header_field& f = d.fields[i];
      s += (i == 0 ? ": " : ", ") + f.name + " ";
      if (const int64_t* v = std::get_if<int64_t>(&f.value)) {
        s += std::to_string(*v);
      } else {
        s += Quoted(FirstLines(std::get<std::string>(f.value), 3));
      }
    }
    s += "\n";
  }
  if (!info.headers.records.empty()) {
    s += "  data: " + std::to_string(info.data_bytes) + " bytes, " +
         std::to_string(info.expected_data_bytes) + " expected: " +
         (info.complete ? "complete" : "incomplete") + "\n";
  }
  // Neither inspection sets this; a caller must do so after InspectFile, which clears `info`.
  // Unset prints nothing, unlike false, which prints "not given".
  if (info.key_known) {
    s += "  key: " + std::string(*info.key_known ? "known" : "not given") + " for index " +
         std::to_string(info.headers.key_number) + "\n";
  }
  if (!info.error.empty()) s += "  error: " + info.error + "\n";
  return s;
}

std::string InfoJson(const file_info& info) {
  // ordered_json keeps insertion order, so the order of the assignments below is the order in the
  // output.
  nlohmann::ordered_json j;
  j["file"] = info.path;
  j["size"] = info.file_size;
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  for (const header_record& r : info.headers.records) {
    const record_description d = DescribeRecord(info.head, r);
    nlohmann::ordered_json o;
    o["type"] = r.type;
    o["length"] = r.length;
    o["offset"] = r.offset;
    o["name"] = d.name;
    // Fields share the object with type, length, offset and name, so a field whose key equals an
    // earlier one replaces it.
    for (const header_field& f : d.fields) {
      if (const int64_t* v = std::get_if<int64_t>(&f.value)) {
        o[Key(f.name)] = *v;
      } else {
        const std::string& text = std::get<std::string>(f.value);
        o[Key(f.name)] = text;
        if (f.name == "text") AddParsedText(r.type, text, o);
      }
    }
    records.push_back(std::move(o));
  }
  j["records"] = std::move(records);
  if (!info.headers.records.empty()) {
    j["data_bytes"] = info.data_bytes;
    j["expected_data_bytes"] = info.expected_data_bytes;
    j["complete"] = info.complete;
  }
  if (info.key_known) j["key_known"] = *info.key_known;
  if (!info.error.empty()) j["error"] = info.error;
  // Texts from the downlink need not be UTF-8: invalid bytes become U+FFFD.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace lrit
