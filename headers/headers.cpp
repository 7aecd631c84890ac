#include "headers/headers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "headers/bytes.h"

namespace lrit {
namespace {

// The decoder finds the header area behind the 10-byte transport header of a file's first
// packet (a 16-bit file counter and the 64-bit file length).
constexpr uint32_t kTransportHeaderSize = 10;

// The smallest length a record of `type` needs for the fields taken from it.
uint32_t MinimumLength(uint8_t type) {
  switch (type) {
    case IMAGE_STRUCTURE_HEADER: return IMAGE_STRUCTURE_SIZE;
    case TIME_STAMP_HEADER: return TIME_STAMP_SIZE;
    case SEGMENT_ID_HEADER: return GK2A_SEGMENT_SIZE;
    case NOAA_HEADER: return NOAA_HEADER_SIZE;
    case RICE_COMPRESSION_HEADER: return RICE_COMPRESSION_SIZE;
    default: return RECORD_HEADER_SIZE;
  }
}

// The fields of an image structure record (`r` holds at least IMAGE_STRUCTURE_SIZE
// bytes): NB, NC, NL and the compression flag (LRIT/HRIT Global Specification section
// 4.3.1.1).
image_structure ImageStructure(const uint8_t* r) {
  return {true, r[3], Be16(r + 4), Be16(r + 6), r[8]};
}

// The fields of NOAA's Rice compression record (`r` holds at least RICE_COMPRESSION_SIZE
// bytes): the flags word, pixels per block, scan lines per packet.
rice_record RiceRecord(const uint8_t* r) { return {true, Be16(r + 3), r[5], r[6]}; }

std::string At(uint8_t type, uint64_t offset) {
  return "record of type " + std::to_string(type) + " at byte " + std::to_string(offset);
}

Status WalkStrict(std::span<const uint8_t> bytes, uint32_t area_end, const record_visitor& visit) {
  const uint64_t end = std::min<uint64_t>(area_end, bytes.size());
  uint64_t s = 0;
  while (s < end) {
    const uint64_t left = end - s;
    if (left < RECORD_HEADER_SIZE) {
      return Status::Failed("record at byte " + std::to_string(s) +
                            " is cut off by the end of the " +
                            (end < area_end ? "file" : "header area"));
    }
    const uint8_t type = bytes[s];
    const uint32_t length = Be16(&bytes[s + 1]);
    if (length < RECORD_HEADER_SIZE) {
      return Status::Failed(At(type, s) + " has length " + std::to_string(length) + " (below 3)");
    }
    if (length > left) {
      return Status::Failed(At(type, s) + " (length " + std::to_string(length) +
                            ") runs past the end of the " +
                            (end < area_end && s + length <= area_end ? "file" : "header area"));
    }
    if (Status taken = visit({type, static_cast<uint16_t>(length), static_cast<uint32_t>(s)},
                             bytes.subspan(s, length));
        !taken.ok()) {
      return taken;
    }
    s += length;
  }
  if (area_end > bytes.size()) {
    return Status::Failed("header area of " + std::to_string(area_end) +
                          " bytes runs past the end of the file (" +
                          std::to_string(bytes.size()) + " bytes)");
  }
  return {};
}

// The bytes the decoder takes as a record with this type and length field; 0 ends the
// walk. Files are named from the first packet exactly as the downlink sends it, and each
// rule gives an odd header the name, segment number and Rice parameters that receivers in
// the field give it, so that a file is named and decoded alike wherever it is received.
uint32_t DecoderSpan(uint8_t type, uint32_t length) {
  switch (type) {
    case IMAGE_STRUCTURE_HEADER:
      // The image structure record is 9 bytes (LRIT/HRIT Global Specification section
      // 4.3.1.1). Its fields are read at their fixed places and the walk moves on 9
      // bytes whatever the length field says: a longer record's tail is read as the next
      // record, a shorter one's fields run into it.
      return IMAGE_STRUCTURE_SIZE;
    case RICE_COMPRESSION_HEADER:
      // NOAA's Rice compression record is 7 bytes (flags, pixels per block, lines per
      // packet), taken like the image structure at its fixed size.
      return RICE_COMPRESSION_SIZE;
    case ANNOTATION_HEADER:
      // No record is shorter than its type and length (section 4). An annotation whose
      // length field says less gives an empty text, and the walk goes on 3 bytes later:
      // a later annotation still names the file, and without one the file has no name
      // and is not written.
      return std::max(length, RECORD_HEADER_SIZE);
    default:
      // Records the decoder does not read are passed over by their length field. One of
      // length 0 would never move the walk on and ends it; one of length 1 or 2 moves it
      // that far.
      return length;
  }
}

Status WalkDecoder(std::span<const uint8_t> bytes, uint32_t area_end, const record_visitor& visit) {
  // The header area's end only says where the last record may start: a record that
  // starts inside it is taken whole even where it reaches past it.
  for (uint64_t s = 0; s < area_end;) {
    // The packet is all the decoder holds of the header area: a record whose type and
    // length, or whose bytes, are not all in it is not there to be read, and nothing
    // behind it can be found.
    if (s + RECORD_HEADER_SIZE > bytes.size()) break;
    const uint8_t type = bytes[s];
    const uint32_t length = Be16(&bytes[s + 1]);
    const uint32_t span = DecoderSpan(type, length);
    if (span == 0 || s + span > bytes.size()) break;
    if (Status taken = visit({type, static_cast<uint16_t>(length), static_cast<uint32_t>(s)},
                             bytes.subspan(s, span));
        !taken.ok()) {
      return taken;
    }
    s += span;
  }
  return {};
}

void TakeRecord(std::span<const uint8_t> record, lrit_headers& h) {
  const uint8_t* r = record.data();
  const size_t length = record.size();
  switch (r[0]) {
    case IMAGE_STRUCTURE_HEADER:
      h.image = ImageStructure(r);
      break;
    case ANNOTATION_HEADER:
      h.annotation.append(reinterpret_cast<const char*>(r + 3), length - 3);
      break;
    case KEY_HEADER:
      // A key index of zero means "not encrypted".
      if (std::any_of(r + 3, r + length, [](uint8_t b) { return b != 0; })) h.encrypted = true;
      if (length >= 7) h.key_number = static_cast<uint32_t>(Be16(r + 3)) << 16 | Be16(r + 5);
      break;
    case SEGMENT_ID_HEADER:
      if (length == NOAA_SEGMENT_SIZE) {
        h.noaa = {true,          Be16(r + 3),  Be16(r + 5),  Be16(r + 7),
                  Be16(r + 9),   Be16(r + 11), Be16(r + 13), Be16(r + 15)};
      } else if (length == GK2A_SEGMENT_SIZE) {
        h.gk2a = {true, r[3], r[4], Be16(r + 5)};
      }
      break;
    case NOAA_HEADER:
      h.noaa_header = true;
      h.noaa_compression = r[13];
      break;
    case RICE_COMPRESSION_HEADER:
      h.rice = RiceRecord(r);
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

Status WalkHeaderRecords(std::span<const uint8_t> bytes, uint32_t header_area_end,
                         walk_policy policy, const record_visitor& visit) {
  return policy == walk_policy::strict ? WalkStrict(bytes, header_area_end, visit)
                                       : WalkDecoder(bytes, header_area_end, visit);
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
    // Said, and the walk still shows what the records hold.
    h.error = "total header length " + std::to_string(h.total_header_length) +
              " is below the primary header's 16 bytes";
  }
  const Status walked = WalkHeaderRecords(
      file, h.total_header_length, walk_policy::strict,
      [&h](const header_record& record, std::span<const uint8_t> bytes) {
        h.records.push_back(record);
        if (record.length < MinimumLength(record.type)) {
          return Status::Failed(At(record.type, record.offset) + " is too short (" +
                                std::to_string(record.length) + " bytes) for its fields");
        }
        TakeRecord(bytes, h);
        return Status();
      });
  if (!walked.ok()) h.error = walked.why();
  return h.error.empty();
}

decoder_headers DecoderHeaders(std::span<const uint8_t> f) {
  decoder_headers h;
  // Type, length and file type code come first: the total header length is the next 32
  // bits, the data field length the 64 behind it. Without the total header length there
  // is no header area to walk.
  if (f.size() < 8) return h;
  const uint32_t total = Be32(&f[4]);
  h.total_header_length = total;
  if (f.size() >= PRIMARY_HEADER_SIZE) h.data_field_bits = Be64(&f[8]);
  // The decoder measures the walk from the start of the packet's data field in 32 bits:
  // a total header length within 10 of 2^32 wraps its end to before the first record,
  // and no record is read. Any other length, however large, lets the walk run to the
  // end of the bytes held.
  const uint32_t area_end = total > UINT32_MAX - kTransportHeaderSize ? 0 : total;
  const Status walked = WalkHeaderRecords(
      f, area_end, walk_policy::decoder,
      [&h](const header_record& record, std::span<const uint8_t> bytes) {
        h.records.push_back(record);
        const uint8_t* r = bytes.data();
        switch (record.type) {
          case IMAGE_STRUCTURE_HEADER:
            h.image = ImageStructure(r);
            break;
          case RICE_COMPRESSION_HEADER:
            h.rice = RiceRecord(r);
            break;
          case ANNOTATION_HEADER:
            // A second annotation record continues the first.
            h.annotation_seen = true;
            h.annotation.append(reinterpret_cast<const char*>(r + 3), bytes.size() - 3);
            break;
          case SEGMENT_ID_HEADER:
            // Only NOAA's 17-byte form numbers the segments that file names carry; the
            // GK-2A form (7 bytes) and any other are passed over.
            if (record.length == NOAA_SEGMENT_SIZE) h.segment = Be16(r + 5);
            break;
          default:
            break;
        }
        return Status();
      });
  // The decoder policy and this visitor never fail.
  static_cast<void>(walked);
  return h;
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
    const uint64_t bytes = static_cast<uint64_t>(BytesPerSample(h.image.bits_per_pixel));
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
      Add(d, "text", Text(r + 3, n - 3));
      return d;
    case ANNOTATION_HEADER:
      d.name = "annotation";
      Add(d, "text", Text(r + 3, n - 3));
      return d;
    case TIME_STAMP_HEADER:
      if (n < TIME_STAMP_SIZE) return unknown("time stamp"), d;
      d.name = "time stamp";
      // Byte 3 is the P-field of the CCSDS day-segmented time code.
      Add(d, "time", CcsdsDayTimeIso(Be16(r + 4), Be32(r + 6)));
      return d;
    case ANCILLARY_TEXT_HEADER:
      d.name = "ancillary text";
      Add(d, "text", Text(r + 3, n - 3));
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
      Add(d, "text", Text(r + 3, n - 3));
      return d;
    case RICE_COMPRESSION_HEADER:
      if (n < RICE_COMPRESSION_SIZE) return unknown("Rice compression"), d;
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

}  // namespace lrit
