// LRIT header records: the one walk over a header area, with the two ways of reading it
// (strict for files on disk, the decoder's tolerance for the first packet of a file on
// the downlink), and the decoding of every record type the field knows (LRIT/HRIT Global
// Specification section 4, and the NOAA and KMA mission-specific records). Shared by
// file output, which names files from the first packet, lrit-info, which prints records,
// and the image reader, which takes the image geometry and segment placement from them.
// Nothing here knows about channels or the downlink: the input is bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/status.h"

namespace lrit {

// Header types of the LRIT/HRIT Global Specification section 4 and the mission-specific
// ones that GOES-R (NOAA) and GK-2A (KMA) send.
enum header_type : uint8_t {
  PRIMARY_HEADER = 0,
  IMAGE_STRUCTURE_HEADER = 1,
  NAVIGATION_HEADER = 2,
  IMAGE_DATA_FUNCTION_HEADER = 3,
  ANNOTATION_HEADER = 4,
  TIME_STAMP_HEADER = 5,
  ANCILLARY_TEXT_HEADER = 6,
  KEY_HEADER = 7,
  SEGMENT_ID_HEADER = 128,  // NOAA 17-byte form, or the GK-2A 7-byte form
  NOAA_HEADER = 129,
  HEADER_STRUCTURE_HEADER = 130,
  RICE_COMPRESSION_HEADER = 131,
};

// Every record starts with its type (1 byte) and its length (16 bits, the whole record:
// these 3 bytes included), so no record is shorter than this.
constexpr uint32_t RECORD_HEADER_SIZE = 3;
// Sizes of the records whose fields are read at fixed places (LRIT/HRIT Global
// Specification section 4, NOAA's LRIT/HRIT mission-specific records, GK-2A's segment
// record).
constexpr uint32_t PRIMARY_HEADER_SIZE = 16;
constexpr uint32_t IMAGE_STRUCTURE_SIZE = 9;
constexpr uint32_t NAVIGATION_SIZE = 51;
constexpr uint32_t TIME_STAMP_SIZE = 10;
constexpr uint32_t NOAA_SEGMENT_SIZE = 17;
constexpr uint32_t GK2A_SEGMENT_SIZE = 7;
constexpr uint32_t NOAA_HEADER_SIZE = 14;
constexpr uint32_t RICE_COMPRESSION_SIZE = 7;

// Where one record lies in the file.
struct header_record {
  uint8_t type = 0;
  uint16_t length = 0;  // the record length field: the whole record, type and length included
  uint32_t offset = 0;  // of the record's first byte, from the start of the file

  bool operator==(const header_record&) const = default;
};

// How a walk reads a header area.
enum class walk_policy : uint8_t {
  // Files on disk, for people: every record is where the one before it says, every
  // length is at least 3 and every record lies inside both the header area and the bytes
  // held; the first fault ends the walk and is told in words.
  strict,
  // The first packet of a file on the downlink, read as file output reads it to name the
  // file: as far as it can be read, stopping without fault where it cannot go on
  // (WalkHeaderRecords says which records that takes).
  decoder,
};

// Called for each record the walk takes: where it lies, and its bytes as the walk takes
// them (under the decoder policy not always as many as its length field says). A
// failure ends the walk with that failure.
using record_visitor =
    std::function<Status(const header_record& record, std::span<const uint8_t> bytes)>;

// Walks the header records in `bytes`, which start with the primary header (the start of
// an LRIT file); the header area ends at `header_area_end` (the primary header's total
// header length), and `bytes` may end before or after it. The primary header is the
// first record taken. Every byte read lies inside `bytes`.
//
// strict: each record spans its length field; the walk fails at the first record with a
// length below 3, or one that runs past the header area or the bytes held, and when the
// header area runs past the bytes held. The visitor sees only records held whole inside
// the header area.
//
// decoder: the walk itself never fails (only a visitor can end it with a failure) and
// never reads past the bytes held; it takes records while they start before the header
// area's end, and
//   - an image structure record (type 1) spans 9 bytes and a Rice compression record
//     (type 131) 7, whatever their length field says;
//   - an annotation record (type 4) with a length below 3 spans 3 bytes (its text is
//     empty);
//   - any other record spans its length field, and one of length 0 ends the walk;
//   - a record whose 3 bytes of type and length, or whose span, run past the bytes held
//     ends the walk; a record may run past the header area's end.
Status WalkHeaderRecords(std::span<const uint8_t> bytes, uint32_t header_area_end,
                         walk_policy policy, const record_visitor& visit);

// Image structure record (type 1).
struct image_structure {
  bool present = false;
  uint8_t bits_per_pixel = 0;  // NB
  uint16_t columns = 0;        // NC
  uint16_t lines = 0;          // NL
  uint8_t compression = 0;     // 0 none, 1 lossless, 2 lossy

  bool operator==(const image_structure&) const = default;
};

// Image segment identification (type 128) in NOAA's 17-byte form.
struct noaa_segment {
  bool present = false;
  uint16_t image_id = 0;
  uint16_t segment = 0;  // sequence number; GOES-R counts from 0
  uint16_t start_column = 0;
  uint16_t start_line = 0;
  uint16_t max_segment = 0;  // number of segments of the image
  uint16_t max_column = 0;   // width of the whole image
  uint16_t max_row = 0;      // height of the whole image
};

// Image segment identification (type 128) in GK-2A's 7-byte form.
struct gk2a_segment {
  bool present = false;
  uint8_t segment = 0;  // counts from 1
  uint8_t total = 0;
  uint16_t first_line = 0;
};

// Mission-specific Rice compression record (type 131).
struct rice_record {
  bool present = false;
  uint16_t flags = 0;
  uint8_t pixels_per_block = 0;
  uint8_t lines_per_packet = 0;

  bool operator==(const rice_record&) const = default;
};

// What a file's header area says, as far as the walk got.
struct lrit_headers {
  uint8_t file_type = 0;
  uint32_t total_header_length = 0;
  uint64_t data_length_bits = 0;  // of the data field as transmitted
  image_structure image;
  noaa_segment noaa;
  gk2a_segment gk2a;
  rice_record rice;
  bool noaa_header = false;    // a NOAA header (type 129) was seen
  uint8_t noaa_compression = 0;  // its compression: 0 none, 1 Rice, ...
  bool encrypted = false;      // a key header with a non-zero key index
  uint32_t key_number = 0;     // the key header's 4 bytes after its length (GK-2A: the index)
  std::string annotation;      // the texts of every annotation record, joined
  std::vector<header_record> records;
  std::string error;  // empty when the header area was walked to its end without fault
};

// Walks the header area at the start of `file` (at least the primary header; more
// bytes may follow) with the strict policy. Every record is bounds-checked against both
// the header area and `file`: the walk stops at the first record that runs past either,
// has a length below 3 or is too short for its fixed fields, and says why in `error`.
// Returns !error.empty() negated: true when the whole header area was walked.
bool ParseHeaders(std::span<const uint8_t> file, lrit_headers& out);

// What file output takes from a file's first packet: what names the file, and what
// decides how its data are written. Fields a record did not give keep their defaults.
struct decoder_headers {
  std::optional<uint32_t> total_header_length;  // when the first 8 bytes are held
  std::optional<uint64_t> data_field_bits;      // when the primary header's 16 are held
  image_structure image;                        // the last image structure record
  rice_record rice;                             // the last Rice compression record
  bool annotation_seen = false;  // an annotation record was taken, even an empty one
  std::string annotation;        // the texts of every annotation record taken, joined
  std::optional<uint16_t> segment;  // sequence number of the last 17-byte type-128 record
  std::vector<header_record> records;  // every record taken, in order (the primary first)
};

// Reads the start of an LRIT file as the decoder receives it in a file's first packet
// (the packet's data field from behind the 10-byte transport header, as far as it is
// held) with the decoder policy: the records, values and stopping points that name a
// file and decide how its data are written.
decoder_headers DecoderHeaders(std::span<const uint8_t> lrit_file_bytes);

// The name of a file type code (0 image, 1 message, ...), or "" when the code has none.
const char* FileTypeName(uint8_t file_type);

// One decoded field of a record, for printing: a number or a text.
struct header_field {
  std::string name;
  std::variant<int64_t, std::string> value;
};

// A record decoded for people: its name ("primary", "image structure", ...) and fields.
// Records of an unknown type, or too short for their form, give a "first bytes" field in
// hex. Text records (annotation, image data function, ancillary text, header structure)
// give their whole text. `record` must lie inside `file` (as ParseHeaders leaves them).
struct record_description {
  std::string name;
  std::vector<header_field> fields;
};
record_description DescribeRecord(std::span<const uint8_t> file, const header_record& record);

// CCSDS 301.0-B-4 section 3.3 day-segmented time (16-bit day since 1958-01-01, 32-bit
// milliseconds of the day) as an ISO 8601 date and time, "2019-03-01T19:00:31.031Z".
std::string CcsdsDayTimeIso(uint16_t day, uint32_t milliseconds);

// The size of the data field a file should hold behind its headers: for an image whose
// lossless (Rice) data was decompressed on the way, the stored samples (BytesPerSample
// each); otherwise the data field length of the primary header.
uint64_t ExpectedDataBytes(const lrit_headers& h);

// Whether an image's data are Rice data stored decompressed by the decoder: lossless
// compression announced together with a Rice record or NOAA's Rice compression code.
bool DecompressedRice(const lrit_headers& h);

}  // namespace lrit
