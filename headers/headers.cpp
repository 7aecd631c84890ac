#include "headers/headers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

uint32_t Be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }
uint64_t Be64(const uint8_t* p) { return static_cast<uint64_t>(Be32(p)) << 32 | Be32(p + 4); }

// Fixed sizes of the records whose fields are read (LRIT/HRIT Global Specification
// section 4.3, NOAA's LRIT/HRIT mission-specific records, GK-2A's segment record).
constexpr uint32_t IMAGE_STRUCTURE_SIZE = 9;
constexpr uint32_t NAVIGATION_SIZE = 51;
constexpr uint32_t TIME_STAMP_SIZE = 10;
constexpr uint32_t NOAA_SEGMENT_SIZE = 17;
constexpr uint32_t GK2A_SEGMENT_SIZE = 7;
constexpr uint32_t NOAA_HEADER_SIZE = 14;
constexpr uint32_t RICE_SIZE = 7;

// The smallest length a record of `type` needs for the fields taken from it.
uint32_t MinimumLength(uint8_t type) {
  switch (type) {
    case IMAGE_STRUCTURE_HEADER: return IMAGE_STRUCTURE_SIZE;
    case TIME_STAMP_HEADER: return TIME_STAMP_SIZE;
    case SEGMENT_ID_HEADER: return GK2A_SEGMENT_SIZE;
    case NOAA_HEADER: return NOAA_HEADER_SIZE;
    case RICE_COMPRESSION_HEADER: return RICE_SIZE;
    default: return 3;
  }
}

void TakeRecord(const uint8_t* r, uint32_t length, lrit_headers& h) {
  switch (r[0]) {
    case IMAGE_STRUCTURE_HEADER:
      h.image = {true, r[3], static_cast<uint16_t>(Be16(r + 4)), static_cast<uint16_t>(Be16(r + 6)),
                 r[8]};
      break;
    case ANNOTATION_HEADER:
      h.annotation.append(reinterpret_cast<const char*>(r + 3), length - 3);
      break;
    case KEY_HEADER:
      // A key index of zero means "not encrypted".
      if (std::any_of(r + 3, r + length, [](uint8_t b) { return b != 0; })) h.encrypted = true;
      break;
    case SEGMENT_ID_HEADER:
      if (length == NOAA_SEGMENT_SIZE) {
        h.noaa = {true,           static_cast<uint16_t>(Be16(r + 3)),
                  static_cast<uint16_t>(Be16(r + 5)),  static_cast<uint16_t>(Be16(r + 7)),
                  static_cast<uint16_t>(Be16(r + 9)),  static_cast<uint16_t>(Be16(r + 11)),
                  static_cast<uint16_t>(Be16(r + 13)), static_cast<uint16_t>(Be16(r + 15))};
      } else if (length == GK2A_SEGMENT_SIZE) {
        h.gk2a = {true, r[3], r[4], static_cast<uint16_t>(Be16(r + 5))};
      }
      break;
    case NOAA_HEADER:
      h.noaa_header = true;
      h.noaa_compression = r[13];
      break;
    case RICE_COMPRESSION_HEADER:
      h.rice = {true, static_cast<uint16_t>(Be16(r + 3)), r[5], r[6]};
      break;
    default:
      break;
  }
}

std::string Text(const uint8_t* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

// A fixed-width text field padded with spaces or NULs.
std::string Trimmed(const uint8_t* p, size_t n) {
  std::string s = Text(p, n);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i == 0 ? "%02x" : " %02x", p[i]);
    s += b;
  }
  return s;
}

// The first lines of a text record: long texts (image data functions hold a calibration
// table of hundreds of lines) are cut.
std::string FirstLines(const uint8_t* p, size_t n, int lines) {
  std::string s = Text(p, n);
  int seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' && ++seen == lines) {
      s.resize(i);
      s += " ...";
      break;
    }
  }
  return s;
}

void Add(record_description& d, const char* name, int64_t v) { d.fields.push_back({name, v}); }
void Add(record_description& d, const char* name, std::string v) {
  d.fields.push_back({name, std::move(v)});
}

}  // namespace

const char* FileTypeName(uint8_t file_type) {
  switch (file_type) {
    case 0: return "image";
    case 1: return "message";
    case 2: return "text";
    case 3: return "meteorological data";
    case 130: return "DCS";
    case 214: return "EMWIN";
    default: return "";
  }
}

bool ParseHeaders(std::span<const uint8_t> file, lrit_headers& h) {
  h = lrit_headers{};
  const uint8_t* d = file.data();
  if (file.size() < PRIMARY_HEADER_SIZE) {
    h.error = "shorter than a primary header (" + std::to_string(file.size()) + " bytes)";
    return false;
  }
  if (d[0] != PRIMARY_HEADER || Be16(d + 1) != PRIMARY_HEADER_SIZE) {
    h.error = "not an LRIT file: no primary header (type 0, length 16) at its start";
    return false;
  }
  h.file_type = d[3];
  h.total_header_length = Be32(d + 4);
  h.data_length_bits = Be64(d + 8);
  if (h.total_header_length < PRIMARY_HEADER_SIZE) {
    h.error = "total header length " + std::to_string(h.total_header_length) +
              " is below the primary header's 16 bytes";
  }
  const uint64_t end = std::min<uint64_t>(h.total_header_length, file.size());
  uint32_t s = 0;
  while (s < end) {
    const uint64_t left = end - s;
    if (left < 3) {
      h.error = "record at byte " + std::to_string(s) + " is cut off by the end of the " +
                (end < h.total_header_length ? "file" : "header area");
      break;
    }
    const uint8_t type = d[s];
    const uint32_t length = Be16(d + s + 1);
    if (length < 3) {
      h.error = "record of type " + std::to_string(type) + " at byte " + std::to_string(s) +
                " has length " + std::to_string(length) + " (below 3)";
      break;
    }
    if (length > left) {
      h.error = "record of type " + std::to_string(type) + " at byte " + std::to_string(s) +
                " (length " + std::to_string(length) + ") runs past the end of the " +
                (end < h.total_header_length && s + length <= h.total_header_length
                     ? "file"
                     : "header area");
      break;
    }
    h.records.push_back({type, static_cast<uint16_t>(length), s});
    if (length < MinimumLength(type)) {
      h.error = "record of type " + std::to_string(type) + " at byte " + std::to_string(s) +
                " is too short (" + std::to_string(length) + " bytes) for its fields";
      break;
    }
    TakeRecord(d + s, length, h);
    s += length;
  }
  if (h.error.empty() && h.total_header_length > file.size()) {
    h.error = "header area of " + std::to_string(h.total_header_length) +
              " bytes runs past the end of the file (" + std::to_string(file.size()) + " bytes)";
  }
  return h.error.empty();
}

std::string CcsdsDayTimeIso(uint16_t day, uint32_t milliseconds) {
  using namespace std::chrono;
  const sys_days epoch = sys_days{year{1958} / January / 1};
  const year_month_day date{epoch + days{day}};
  // A millisecond count past the day (a leap second, or damage) is shown as it is.
  const uint32_t ms = milliseconds;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u.%03uZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), ms / 3600000u, ms / 60000u % 60,
                ms / 1000u % 60, ms % 1000u);
  return buf;
}

bool DecompressedRice(const lrit_headers& h) {
  return h.image.compression == 1 && (h.rice.present || (h.noaa_header && h.noaa_compression == 1));
}

uint64_t ExpectedDataBytes(const lrit_headers& h) {
  if (h.image.present && DecompressedRice(h)) {
    const uint64_t bytes = h.image.bits_per_pixel > 8 ? 2 : 1;
    return bytes * h.image.columns * h.image.lines;
  }
  return (h.data_length_bits + 7) / 8;
}

record_description DescribeRecord(std::span<const uint8_t> file, const header_record& rec) {
  const uint8_t* r = file.data() + rec.offset;
  const uint32_t n = rec.length;
  record_description d;
  const auto unknown = [&](const char* name) {
    d.name = name;
    Add(d, "first bytes", Hex(r + 3, std::min<uint32_t>(n - 3, 16)));
  };
  switch (rec.type) {
    case PRIMARY_HEADER:
      if (n < PRIMARY_HEADER_SIZE) return unknown("primary"), d;
      d.name = "primary";
      Add(d, "file type", r[3]);
      if (*FileTypeName(r[3]) != '\0') Add(d, "file type name", FileTypeName(r[3]));
      Add(d, "total header length", Be32(r + 4));
      Add(d, "data length bits", static_cast<int64_t>(std::min<uint64_t>(Be64(r + 8), INT64_MAX)));
      return d;
    case IMAGE_STRUCTURE_HEADER:
      if (n < IMAGE_STRUCTURE_SIZE) return unknown("image structure"), d;
      d.name = "image structure";
      Add(d, "bits per pixel", r[3]);
      Add(d, "columns", Be16(r + 4));
      Add(d, "lines", Be16(r + 6));
      Add(d, "compression", r[8]);
      return d;
    case NAVIGATION_HEADER:
      if (n < NAVIGATION_SIZE) return unknown("navigation"), d;
      d.name = "navigation";
      Add(d, "projection", Trimmed(r + 3, 32));
      // Scaling factors and offsets are signed (LRIT/HRIT Global Specification 4.3.1.2).
      Add(d, "CFAC", static_cast<int32_t>(Be32(r + 35)));
      Add(d, "LFAC", static_cast<int32_t>(Be32(r + 39)));
      Add(d, "COFF", static_cast<int32_t>(Be32(r + 43)));
      Add(d, "LOFF", static_cast<int32_t>(Be32(r + 47)));
      return d;
    case IMAGE_DATA_FUNCTION_HEADER:
      d.name = "image data function";
      Add(d, "text", FirstLines(r + 3, n - 3, 3));
      return d;
    case ANNOTATION_HEADER:
      d.name = "annotation";
      Add(d, "text", Text(r + 3, n - 3));
      return d;
    case TIME_STAMP_HEADER:
      if (n < TIME_STAMP_SIZE) return unknown("time stamp"), d;
      d.name = "time stamp";
      // Byte 3 is the P-field of the CCSDS day-segmented time code.
      Add(d, "time", CcsdsDayTimeIso(static_cast<uint16_t>(Be16(r + 4)), Be32(r + 6)));
      return d;
    case ANCILLARY_TEXT_HEADER:
      d.name = "ancillary text";
      Add(d, "text", FirstLines(r + 3, n - 3, 3));
      return d;
    case KEY_HEADER: {
      d.name = "key header";
      uint64_t key = 0;
      for (uint32_t i = 3; i < n && i < 11; ++i) key = key << 8 | r[i];
      Add(d, "key index", static_cast<int64_t>(key & INT64_MAX));
      return d;
    }
    case SEGMENT_ID_HEADER:
      if (n == NOAA_SEGMENT_SIZE) {
        d.name = "segment identification";
        Add(d, "image id", Be16(r + 3));
        Add(d, "segment", Be16(r + 5));
        Add(d, "start column", Be16(r + 7));
        Add(d, "start line", Be16(r + 9));
        Add(d, "max segment", Be16(r + 11));
        Add(d, "max column", Be16(r + 13));
        Add(d, "max row", Be16(r + 15));
      } else if (n == GK2A_SEGMENT_SIZE) {
        d.name = "segment identification (GK-2A)";
        Add(d, "segment", r[3]);
        Add(d, "total segments", r[4]);
        Add(d, "first line", Be16(r + 5));
      } else {
        unknown("segment identification (unknown form)");
      }
      return d;
    case NOAA_HEADER:
      if (n < NOAA_HEADER_SIZE) return unknown("NOAA header"), d;
      d.name = "NOAA header";
      Add(d, "agency", Trimmed(r + 3, 4));
      Add(d, "product id", Be16(r + 7));
      Add(d, "product sub id", Be16(r + 9));
      Add(d, "parameter", Be16(r + 11));
      Add(d, "compression", r[13]);
      return d;
    case HEADER_STRUCTURE_HEADER:
      d.name = "header structure";
      Add(d, "text", FirstLines(r + 3, n - 3, 3));
      return d;
    case RICE_COMPRESSION_HEADER:
      if (n < RICE_SIZE) return unknown("Rice compression"), d;
      d.name = "Rice compression";
      Add(d, "flags", Be16(r + 3));
      Add(d, "pixels per block", r[5]);
      Add(d, "lines per packet", r[6]);
      return d;
    default:
      unknown("unknown");
      return d;
  }
}
