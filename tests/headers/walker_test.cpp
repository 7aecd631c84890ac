// The header-record walk: odd header areas read both ways, the decoder's tolerance
// (DecoderHeaders, which names files from a first packet) beside the strict reading
// (ParseHeaders, for lrit-info and lrit-image), so that each difference between them is
// one that was meant.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "devtools/lritgen/lritgen.h"
#include "headers/bytes.h"
#include "headers/headers.h"
#include "tests/support/bytes.h"

namespace lrit {

// Readable failures.
void PrintTo(const header_record& r, std::ostream* os) {
  *os << "{type " << int{r.type} << ", length " << r.length << ", at " << r.offset << "}";
}
void PrintTo(const image_structure& i, std::ostream* os) {
  if (!i.present) {
    *os << "(none)";
    return;
  }
  *os << "{" << int{i.bits_per_pixel} << " bits, " << i.columns << " x " << i.lines
      << ", compression " << int{i.compression} << "}";
}
void PrintTo(const rice_record& r, std::ostream* os) {
  if (!r.present) {
    *os << "(none)";
    return;
  }
  *os << "{flags " << r.flags << ", " << int{r.pixels_per_block} << " px/block, "
      << int{r.lines_per_packet} << " lines}";
}

}  // namespace lrit

namespace lrit_test {
namespace {

using lrit::header_record;
using lrit::image_structure;
using lrit::rice_record;
using lritgen::Annotation;
using lritgen::ImageStructure;
using lritgen::PrimaryHeader;
using lritgen::RawRecord;
using lritgen::Record;
using lritgen::RiceCompression;

constexpr header_record kPrimary{0, 16, 0};

// A header area of `records` behind a primary header whose total header length covers them.
Bytes Area(const std::vector<Bytes>& records) { return lritgen::HeaderArea(0, records, 0); }

struct walk_case {
  const char* what = "";
  Bytes file{};  // input: the start of an LRIT file, as far as it is held
  // expected, decoder policy (DecoderHeaders):
  std::vector<header_record> decoder_records{};
  std::optional<std::string> name{};  // annotation texts joined; none: no annotation taken
  image_structure image{};
  rice_record rice{};
  std::optional<uint16_t> segment{};
  // expected, strict policy (ParseHeaders):
  std::vector<header_record> strict_records{};
  std::string strict_error{};  // a part of the error; empty: no error
};

std::vector<walk_case> WalkCases() {
  // NOAA's 17-byte segment record: image 0x0102, segment 7, column 0, line 256, 16
  // segments, 5424 x 5424.
  const Bytes noaa_segment{1, 2, 0, 7, 0, 0, 1, 0, 0, 16, 0x15, 0x30, 0x15, 0x30};
  std::vector<walk_case> c;
  c.push_back({.what = "well-formed records: both views agree",
               .file = Area({ImageStructure(10, 5424, 339, 1), Annotation("IMG.lrit"),
                             RiceCompression(49, 16, 8), Record(128, noaa_segment)}),
               .decoder_records = {kPrimary, {1, 9, 16}, {4, 11, 25}, {131, 7, 36}, {128, 17, 43}},
               .name = "IMG.lrit",
               .image = {true, 10, 5424, 339, 1},
               .rice = {true, 49, 16, 8},
               .segment = 7,
               .strict_records = {kPrimary, {1, 9, 16}, {4, 11, 25}, {131, 7, 36}, {128, 17, 43}}});
  c.push_back({.what = "annotation of length 0 between two: stepped by 3, texts joined",
               .file = Area({Annotation("A"), RawRecord(4, 0, {}), Annotation("B")}),
               .decoder_records = {kPrimary, {4, 4, 16}, {4, 0, 20}, {4, 4, 23}},
               .name = "AB",
               .strict_records = {kPrimary, {4, 4, 16}},
               .strict_error = "record of type 4 at byte 20 has length 0 (below 3)"});
  c.push_back({.what = "annotation of length 1 before the one that names",
               .file = Area({RawRecord(4, 1, {}), Annotation("x")}),
               .decoder_records = {kPrimary, {4, 1, 16}, {4, 4, 19}},
               .name = "x",
               .strict_records = {kPrimary},
               .strict_error = "record of type 4 at byte 16 has length 1 (below 3)"});
  c.push_back({.what = "annotation of length 2 alone: an empty name",
               .file = Area({RawRecord(4, 2, {})}),
               .decoder_records = {kPrimary, {4, 2, 16}},
               .name = "",
               .strict_records = {kPrimary},
               .strict_error = "record of type 4 at byte 16 has length 2 (below 3)"});
  c.push_back({.what = "passed-over record of length 0 ends the decoder's walk",
               .file = Area({RawRecord(7, 0, {}), Annotation("never")}),
               .decoder_records = {kPrimary},
               .strict_records = {kPrimary},
               .strict_error = "record of type 7 at byte 16 has length 0 (below 3)"});
  // The decoder moves 2 bytes on and reads a record in the middle of the odd one: type 2
  // (the odd record's last byte), length 3, then the annotation.
  c.push_back({.what = "passed-over record of length 2 moves the decoder 2 bytes",
               .file = Cat({PrimaryHeader(0, 25, 0), Bytes{6, 0, 2, 0, 3}, Annotation("z")}),
               .decoder_records = {kPrimary, {6, 2, 16}, {2, 3, 18}, {4, 4, 21}},
               .name = "z",
               .strict_records = {kPrimary},
               .strict_error = "record of type 6 at byte 16 has length 2 (below 3)"});
  // 9 bytes taken: the record's 10th byte (4) starts the next record, an annotation "ab".
  c.push_back({.what = "image structure whose length says 10",
               .file = Area({RawRecord(1, 10, Bytes{8, 0, 100, 0, 5, 0, 4}),
                             Bytes{0, 5, 'a', 'b'}}),
               .decoder_records = {kPrimary, {1, 10, 16}, {4, 5, 25}},
               .name = "ab",
               .image = {true, 8, 100, 5, 0},
               .strict_records = {kPrimary, {1, 10, 16}},
               .strict_error = "record of type 0 at byte 26 (length 1377) runs past the end of "
                               "the header area"});
  c.push_back({.what = "image structure whose length says 5",
               .file = Area({RawRecord(1, 5, Bytes{8, 0, 100, 0, 5, 0}), Annotation("ab")}),
               .decoder_records = {kPrimary, {1, 5, 16}, {4, 5, 25}},
               .name = "ab",
               .image = {true, 8, 100, 5, 0},
               .strict_records = {kPrimary, {1, 5, 16}},
               .strict_error = "record of type 1 at byte 16 is too short (5 bytes) for its "
                               "fields"});
  // 7 bytes taken: the record's last two bytes (4, 0) and the 5 behind them make an
  // annotation of length 5, "cd".
  c.push_back({.what = "Rice record whose length says 9",
               .file = Area({RawRecord(131, 9, Bytes{0, 33, 8, 4, 4, 0}), Bytes{5, 'c', 'd'}}),
               .decoder_records = {kPrimary, {131, 9, 16}, {4, 5, 23}},
               .name = "cd",
               .rice = {true, 33, 8, 4},
               .strict_records = {kPrimary, {131, 9, 16}},
               .strict_error = "record of type 5 at byte 25 (length 25444) runs past the end of "
                               "the header area"});
  c.push_back({.what = "record running past the header area",
               .file = Cat({PrimaryHeader(0, 21, 0), Annotation("abcdef")}),
               .decoder_records = {kPrimary, {4, 9, 16}},
               .name = "abcdef",
               .strict_records = {kPrimary},
               .strict_error = "record of type 4 at byte 16 (length 9) runs past the end of the "
                               "header area"});
  c.push_back({.what = "annotation running past the bytes held",
               .file = Cat({PrimaryHeader(0, 40, 0), RawRecord(4, 24, Bytes{'c', 'u', 't'})}),
               .decoder_records = {kPrimary},
               .strict_records = {kPrimary},
               .strict_error = "record of type 4 at byte 16 (length 24) runs past the end of the "
                               "file"});
  c.push_back({.what = "Rice record's fixed fields cut by the bytes held",
               .file = Cat({PrimaryHeader(0, 50, 0), Bytes{131, 0, 7, 0, 1}}),
               .decoder_records = {kPrimary},
               .strict_records = {kPrimary},
               .strict_error = "record of type 131 at byte 16 (length 7) runs past the end of "
                               "the file"});
  c.push_back({.what = "type and length cut by the bytes held",
               .file = Cat({PrimaryHeader(0, 40, 0), Bytes{4, 0}}),
               .decoder_records = {kPrimary},
               .strict_records = {kPrimary},
               .strict_error = "record at byte 16 is cut off by the end of the file"});
  c.push_back({.what = "two annotation records joined",
               .file = Area({Annotation("OR_ABI"), Annotation("_C13.lrit")}),
               .decoder_records = {kPrimary, {4, 9, 16}, {4, 12, 25}},
               .name = "OR_ABI_C13.lrit",
               .strict_records = {kPrimary, {4, 9, 16}, {4, 12, 25}}});
  c.push_back({.what = "GK-2A's 7-byte segment record gives no segment number",
               .file = Area({Record(128, Bytes{3, 10, 0x01, 0x2C}), Annotation("IMG_FD_003.lrit")}),
               .decoder_records = {kPrimary, {128, 7, 16}, {4, 18, 23}},
               .name = "IMG_FD_003.lrit",
               .strict_records = {kPrimary, {128, 7, 16}, {4, 18, 23}}});
  c.push_back({.what = "total header length 2^32 - 11: walked to the bytes held",
               .file = Cat({PrimaryHeader(0, 0xFFFFFFF5, 0), Annotation("x")}),
               .decoder_records = {kPrimary, {4, 4, 16}},
               .name = "x",
               .strict_records = {kPrimary, {4, 4, 16}},
               .strict_error = "header area of 4294967285 bytes runs past the end of the file "
                               "(20 bytes)"});
  c.push_back({.what = "total header length 2^32 - 10: the decoder's walk end wraps",
               .file = Cat({PrimaryHeader(0, 0xFFFFFFF6, 0), Annotation("x")}),
               .decoder_records = {},
               .strict_records = {kPrimary, {4, 4, 16}},
               .strict_error = "header area of 4294967286 bytes runs past the end of the file "
                               "(20 bytes)"});
  c.push_back({.what = "total header length below the primary header's 16 bytes",
               .file = Cat({PrimaryHeader(0, 10, 0), Annotation("x")}),
               .decoder_records = {kPrimary},
               .strict_records = {},
               .strict_error = "record of type 0 at byte 0 (length 16) runs past the end of the "
                               "header area"});
  return c;
}

TEST(HeaderWalk, DecoderAndStrictViewsOfOddHeaderAreas) {
  for (const walk_case& c : WalkCases()) {
    SCOPED_TRACE(c.what);
    const lrit::decoder_headers d = lrit::DecoderHeaders(c.file);
    EXPECT_EQ(d.records, c.decoder_records);
    EXPECT_EQ(d.annotation_seen, c.name.has_value());
    EXPECT_EQ(d.annotation, c.name.value_or(""));
    EXPECT_EQ(d.image, c.image);
    EXPECT_EQ(d.rice, c.rice);
    EXPECT_EQ(d.segment, c.segment);

    lrit::lrit_headers s;
    EXPECT_EQ(lrit::ParseHeaders(c.file, s), c.strict_error.empty()) << s.error;
    EXPECT_EQ(s.records, c.strict_records);
    if (c.strict_error.empty()) {
      EXPECT_EQ(s.error, "");
    } else {
      EXPECT_NE(s.error.find(c.strict_error), std::string::npos) << s.error;
    }
  }
}

// The decoder takes the primary header's fields as far as the packet holds them.
TEST(HeaderWalk, DecoderTakesPrimaryFieldsAsFarAsHeld) {
  const Bytes area = lritgen::HeaderArea(0, {}, 100);  // 800 data field bits
  struct held_case {
    size_t held;                           // input: bytes of `area` held
    std::optional<uint32_t> total;         // expected total header length
    std::optional<uint64_t> bits;          // expected data field bits
    std::vector<header_record> records;    // expected
  };
  const held_case cases[] = {
      {0, {}, {}, {}},   {7, {}, {}, {}},   {8, 16, {}, {}},
      {15, 16, {}, {}},  {16, 16, 800, {kPrimary}},
  };
  for (const held_case& c : cases) {
    SCOPED_TRACE(c.held);
    const lrit::decoder_headers d =
        lrit::DecoderHeaders(std::span<const uint8_t>(area.data(), c.held));
    EXPECT_EQ(d.total_header_length, c.total);
    EXPECT_EQ(d.data_field_bits, c.bits);
    EXPECT_EQ(d.records, c.records);
  }
}

// A visitor's failure ends either walk there, with that failure.
TEST(HeaderWalk, VisitorFailureEndsTheWalk) {
  const Bytes file = Area({Annotation("a"), Annotation("b"), Annotation("c")});
  for (const lrit::walk_policy policy : {lrit::walk_policy::strict, lrit::walk_policy::decoder}) {
    std::vector<header_record> seen;
    const lrit::Status walked = lrit::WalkHeaderRecords(
        file, static_cast<uint32_t>(file.size()), policy,
        [&seen](const header_record& r, std::span<const uint8_t>) {
          seen.push_back(r);
          return r.offset == 20 ? lrit::Status::Failed("enough") : lrit::Status();
        });
    EXPECT_FALSE(walked.ok());
    EXPECT_EQ(walked.why(), "enough");
    EXPECT_EQ(seen, (std::vector<header_record>{kPrimary, {4, 4, 16}, {4, 4, 20}}));
  }
}

// Decompressed Rice images hold whole bytes per sample, as the Rice decoder stores them;
// everything else is as long as the primary header says.
TEST(ExpectedDataBytes, StoredSamplesOrDataFieldLength) {
  struct size_case {
    const char* what;
    uint8_t bits;          // input: bits per pixel
    bool rice_record;      // input: a Rice record (else NOAA's compression code 1)
    uint8_t compression;   // input: image structure compression flag
    uint64_t field_bits;   // input: data field length in bits
    uint64_t expected;     // expected data bytes of a 100 x 10 image
  };
  const size_case cases[] = {
      {"8-bit Rice image", 8, true, 1, 123, 1000},
      {"12-bit Rice image", 12, true, 1, 123, 2000},
      {"16-bit image, NOAA's Rice code", 16, false, 1, 123, 2000},
      {"24-bit Rice image", 24, true, 1, 123, 4000},
      {"uncompressed 10-bit image", 10, false, 0, 10001, 1251},
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.what);
    lrit::lrit_headers h;
    h.image = {true, c.bits, 100, 10, c.compression};
    h.rice.present = c.rice_record;
    h.noaa_header = !c.rice_record;
    h.noaa_compression = 1;
    h.data_length_bits = c.field_bits;
    EXPECT_EQ(lrit::ExpectedDataBytes(h), c.expected);
  }
}

// Where the sample widths change.
static_assert(lrit::BytesPerSample(8) == 1 && lrit::BytesPerSample(9) == 2 &&
              lrit::BytesPerSample(16) == 2 && lrit::BytesPerSample(17) == 4);

}  // namespace
}  // namespace lrit_test
