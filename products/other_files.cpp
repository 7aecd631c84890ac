#include "products/other_files.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "common/names.h"
#include "info/info.h"

namespace lrit::products {
namespace {

// File type codes of the primary header (LRIT/HRIT Global Specification section 4.3.1,
// and NOAA's for GOES-R HRIT: 130 DCS, 214 EMWIN).
constexpr uint8_t kImage = 0;
constexpr uint8_t kText = 2;
constexpr uint8_t kDcs = 130;
constexpr uint8_t kEmwin = 214;

// NOAA header (type 129) compression codes that leave pixels: none and Rice.
constexpr uint8_t kNoaaRice = 1;

// The DCS file header as NOAA's LRIT DCS file format lays it out (and peers such as
// goestools read it): 64 bytes of
//   0  32  file name, ASCII, padded
//  32   8  file size in bytes, ASCII decimal
//  40   4  file source, ASCII (the DCS data centre)
//  44   4  file type, ASCII
//  48  12  spare
//  60   4  CRC-32 of the header
constexpr size_t kDcsHeaderSize = 64;

constexpr size_t kReadChunk = 64 << 10;

std::span<const uint8_t> DataField(std::span<const uint8_t> file, const lrit_headers& h) {
  const size_t start = static_cast<size_t>(std::min<uint64_t>(h.total_header_length, file.size()));
  return file.subspan(start);
}

std::string Bytes(std::span<const uint8_t> b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

bool StartsWith(std::span<const uint8_t> data, std::string_view magic) {
  return data.size() >= magic.size() &&
         std::equal(magic.begin(), magic.end(), data.begin(),
                    [](char m, uint8_t d) { return static_cast<uint8_t>(m) == d; });
}

bool IsZip(std::span<const uint8_t> data) { return StartsWith(data, "PK\x03\x04"); }

// The extension of a picture format by its signature, or "" for none.
std::string PictureExtension(std::span<const uint8_t> data) {
  if (StartsWith(data, "GIF87a") || StartsWith(data, "GIF89a")) return "gif";
  if (StartsWith(data, "\xFF\xD8\xFF")) return "jpg";
  if (StartsWith(data, "\x89PNG\r\n\x1A\n")) return "png";
  return "";
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The extension of a file name, lower case, or "" (a name of 1-8 letters or digits after
// the last dot; "FOO.TXT" gives "txt").
std::string ExtensionOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  const std::string ext = Lower(std::string(name.substr(dot + 1)));
  if (ext.empty() || ext.size() > 8 ||
      !std::all_of(ext.begin(), ext.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); })) {
    return "";
  }
  return ext;
}

// What a file is called in messages: its annotation, made printable.
std::string FileName(const lrit_headers& h) {
  return h.annotation.empty() ? std::string("a file without annotation")
                              : SafeFileName(h.annotation);
}

std::string Hex(std::span<const uint8_t> b) {
  std::string s;
  char x[4];
  for (uint8_t c : b) {
    std::snprintf(x, sizeof x, "%02x", c);
    s += x;
  }
  return s;
}

// An ASCII field padded with spaces or NULs, or nothing when it holds anything but
// printable ASCII before its padding.
std::optional<std::string> AsciiField(std::span<const uint8_t> b) {
  std::string s = Bytes(b);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  for (char c : s) {
    if (c < 0x20 || c > 0x7E) return std::nullopt;
  }
  return s;
}

// CRC-32 of ISO 3309 / ITU-T V.42 (reflected polynomial 0xEDB88320, as zip uses).
uint32_t Crc32(std::span<const uint8_t> b) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t c : b) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

struct zip_closer {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct zip_file_closer {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// `name` with "_N" before its extension.
std::string Numbered(const std::string& name, int n) {
  const size_t dot = name.rfind('.');
  const std::string suffix = "_" + std::to_string(n);
  return dot == std::string::npos || dot == 0 ? name + suffix
                                              : name.substr(0, dot) + suffix + name.substr(dot);
}

}  // namespace

bool IsRasterImage(std::span<const uint8_t> file, const lrit_headers& h) {
  if (h.file_type != kImage || !h.image.present) return false;
  if (h.noaa_header && h.noaa_compression > kNoaaRice) return false;
  return PictureExtension(DataField(file, h)).empty();
}

bool UnpacksZip(std::span<const uint8_t> file, const lrit_headers& h) {
  return (h.file_type == kText || h.file_type == kEmwin) && IsZip(DataField(file, h));
}

Result<std::vector<std::pair<std::string, std::string>>> UnzipMembers(
    std::span<const uint8_t> zip, const unzip_limits& limits) {
  zip_error_t error;
  zip_error_init(&error);
  // The buffer is only read: libzip takes a const pointer for sources it does not free.
  zip_source_t* source = zip_source_buffer_create(zip.data(), zip.size(), 0, &error);
  if (source == nullptr) {
    const std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    return Status::Failed("not a zip: " + why);
  }
  std::unique_ptr<zip_t, zip_closer> archive(
      zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (archive == nullptr) {
    zip_source_free(source);
    const std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    return Status::Failed("damaged zip: " + why);
  }
  zip_error_fini(&error);

  const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
  if (entries < 0 || static_cast<uint64_t>(entries) > limits.members) {
    return Status::Failed("zip of " + std::to_string(entries) + " members, more than " +
                          std::to_string(limits.members));
  }
  std::vector<std::pair<std::string, std::string>> members;
  std::set<std::string> names;
  uint64_t total = 0;
  std::vector<char> chunk(kReadChunk);
  for (zip_int64_t i = 0; i < entries; ++i) {
    const char* raw_name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    std::string name = raw_name != nullptr ? raw_name : "";
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) continue;  // a folder
    // Only the last component of a path: members never choose where they land.
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    name = name.empty() ? "member" + std::to_string(i + 1) : SafeFileName(name);
    for (int n = 2; !names.insert(name).second; ++n) name = Numbered(name, n);

    std::unique_ptr<zip_file_t, zip_file_closer> member(
        zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
    if (member == nullptr) {
      return Status::Failed("zip member " + name + ": " + zip_strerror(archive.get()));
    }
    std::string bytes;
    for (;;) {
      const zip_int64_t n = zip_fread(member.get(), chunk.data(), chunk.size());
      if (n < 0) {
        return Status::Failed("zip member " + name + ": " + zip_file_strerror(member.get()));
      }
      if (n == 0) break;
      total += static_cast<uint64_t>(n);
      if (bytes.size() + static_cast<uint64_t>(n) > limits.member_bytes) {
        return Status::Failed("zip member " + name + " unpacks to more than " +
                              std::to_string(limits.member_bytes) + " bytes");
      }
      if (total > limits.total_bytes) {
        return Status::Failed("zip unpacks to more than " + std::to_string(limits.total_bytes) +
                              " bytes");
      }
      bytes.append(chunk.data(), static_cast<size_t>(n));
    }
    members.emplace_back(std::move(name), std::move(bytes));
  }
  return members;
}

std::string DcsHeaderJson(std::span<const uint8_t> dcs) {
  nlohmann::ordered_json j;
  j["size"] = dcs.size();
  const std::span<const uint8_t> header = dcs.first(std::min(dcs.size(), kDcsHeaderSize));
  if (header.size() < kDcsHeaderSize) {
    j["error"] = "shorter than a DCS file header (" + std::to_string(kDcsHeaderSize) + " bytes)";
  } else {
    const std::optional<std::string> name = AsciiField(header.subspan(0, 32));
    const std::optional<std::string> size = AsciiField(header.subspan(32, 8));
    const std::optional<std::string> source = AsciiField(header.subspan(40, 4));
    const std::optional<std::string> type = AsciiField(header.subspan(44, 4));
    const bool digits = size && !size->empty() && size->find_first_not_of(" 0123456789") == std::string::npos;
    if (name && digits && source && type) {
      nlohmann::ordered_json h;
      h["file_name"] = *name;
      h["file_size"] = std::stoull(*size);
      h["size_matches"] = std::stoull(*size) == dcs.size();
      h["file_source"] = *source;
      h["file_type"] = *type;
      // Given as read, with the CRC-32 computed here, for whoever checks it.
      h["header_crc32"] = Hex(header.subspan(60, 4));
      char computed[12];
      std::snprintf(computed, sizeof computed, "%08x", Crc32(header.first(60)));
      h["header_crc32_computed"] = computed;
      j["header"] = std::move(h);
    } else {
      j["error"] = "the header's fields are not the DCS file header's ASCII fields";
    }
  }
  j["header_hex"] = Hex(header);
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

Result<std::vector<other_output>> OtherOutputs(std::span<const uint8_t> file,
                                               const lrit_headers& h,
                                               const unzip_limits& limits) {
  const std::span<const uint8_t> data = DataField(file, h);
  std::vector<other_output> out;
  // A zip's members, each one output of `kind`.
  const auto unzip = [&](const char* kind) -> Status {
    auto members = UnzipMembers(data, limits);
    if (!members.ok()) return Status::Failed(FileName(h) + ": " + members.why());
    for (auto& [name, bytes] : members.value()) {
      other_output o{name, std::move(bytes), kind};
      o.emwin_text = h.file_type == kEmwin && ExtensionOf(name) == "txt";
      out.push_back(std::move(o));
    }
    return {};
  };

  if (h.file_type == kEmwin) {
    if (IsZip(data)) {
      if (Status s = unzip("emwin"); !s.ok()) return s;
      return out;
    }
    std::string ext = ExtensionOf(h.annotation);
    if (ext.empty() || ext == "lrit") ext = PictureExtension(data);
    if (ext.empty()) ext = "bin";
    other_output o{ext, Bytes(data), "emwin"};
    o.emwin_text = ext == "txt";
    out.push_back(std::move(o));
    return out;
  }
  if (h.file_type == kText) {
    if (IsZip(data)) {
      if (Status s = unzip("text"); !s.ok()) return s;
      return out;
    }
    out.push_back({"txt", Bytes(data), "text"});
    return out;
  }
  if (h.file_type == kDcs) {
    out.push_back({"dcs", Bytes(data), "dcs"});
    out.push_back({"json", DcsHeaderJson(data), "dcs-header-json"});
    return out;
  }
  if (const std::string ext = PictureExtension(data); !ext.empty()) {
    out.push_back({ext, Bytes(data), "nws-image"});
    return out;
  }
  file_info info;
  (void)InspectBytes(file, file.size(), info);  // a damaged file is reported as such
  info.path = h.annotation;
  out.push_back({"lrit", Bytes(file), "other"});
  out.push_back({"json", InfoJson(info) + "\n", "other-json"});
  return out;
}

namespace {

bool Upper(char c) { return c >= 'A' && c <= 'Z'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }
bool UpperOrDigit(char c) { return Upper(c) || Digit(c); }

// "WUUS54 KMOB 011915" (and what may follow: "RRA", "AAB", ...).
bool WmoHeading(std::string_view line) {
  if (line.size() < 18) return false;
  for (size_t i = 0; i < 4; ++i) {
    if (!Upper(line[i])) return false;
  }
  if (!Digit(line[4]) || !Digit(line[5]) || line[6] != ' ') return false;
  for (size_t i = 7; i < 11; ++i) {
    if (!UpperOrDigit(line[i])) return false;
  }
  if (line[11] != ' ') return false;
  for (size_t i = 12; i < 18; ++i) {
    if (!Digit(line[i])) return false;
  }
  return line.size() == 18 || line[18] == ' ';
}

}  // namespace

std::string AwipsIdentifier(std::string_view text, std::string_view name) {
  // The first lines of the text, without their ends ("\r\r\n" as sent).
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < text.size() && at < 512 && lines.size() < 6;) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == '\x01' || line.front() == ' ')) line.remove_prefix(1);
    if (!line.empty()) lines.push_back(line);
    at = end + 1;
  }
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (!WmoHeading(lines[i])) continue;
    const std::string_view next = lines[i + 1];
    if (next.size() >= 4 && next.size() <= 6 && std::all_of(next.begin(), next.end(), UpperOrDigit)) {
      return std::string(next);
    }
    break;
  }
  // "A_WDUS52KMOB011915_C_KWIN_20190301191500_123456-2-FFWMOBAL.TXT", "FFWMOBAL.TXT".
  std::string_view last = name.substr(name.rfind('-') == std::string_view::npos ? 0 : name.rfind('-') + 1);
  last = last.substr(0, last.find('.'));
  if (last.size() == 8 && std::all_of(last.begin(), last.end(), UpperOrDigit)) return std::string(last.substr(0, 6));
  return "";
}

}  // namespace lrit::products
