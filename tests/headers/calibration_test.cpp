// The text records read as data: the image data function record's calibration table
// (type 3) and the ancillary text's pairs (type 6), in the forms GOES-R and GK-2A send,
// and text that is not what it should be.
#include "headers/calibration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace lrit {
namespace {

using points = std::vector<std::pair<int, double>>;

TEST(Calibration, RealGoesFileGivesItsWholeTable) {
  const std::vector<uint8_t> file =
      lrit_test::ReadBytes(LRIT_TEST_DATA_DIR "/goes16-abi-c14-segment008.lrit");
  ASSERT_FALSE(file.empty());
  lrit_headers h;
  ASSERT_TRUE(ParseHeaders(file, h)) << h.error;
  // The headers only say where the record lies, so the same file bytes go in again. What comes
  // back is a string_view, so the bytes must outlive it.
  const std::optional<std::string_view> text = RecordText(file, h, IMAGE_DATA_FUNCTION_HEADER);
  ASSERT_TRUE(text.has_value());
  const std::optional<calibration> c = ParseCalibration(*text);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->name, "toa_brightness_temperature");
  EXPECT_EQ(c->unit, "K");
  EXPECT_EQ(c->halftone, 8);
  ASSERT_EQ(c->points.size(), 256u);  // every count of 8 bits, 255 first in the record
  // The record lists 255 first, so count 0 at the front shows that the points are put in ascending
  // order. With all 256 counts there, index and count agree: points[254] is count 254.
  EXPECT_EQ(c->points.front(), std::make_pair(0, 340.3811));
  EXPECT_EQ(c->points[254], std::make_pair(254, 97.1476));
  EXPECT_EQ(c->points.back(), std::make_pair(255, 96.19));

  const std::optional<std::string_view> ancillary = RecordText(file, h, ANCILLARY_TEXT_HEADER);
  ASSERT_TRUE(ancillary.has_value());
  const auto pairs = ParseAncillaryText(*ancillary);
  EXPECT_EQ(AncillaryValue(pairs, "Time of frame start"), "2019-03-01T19:00:31.0Z");
  EXPECT_EQ(AncillaryValue(pairs, "Satellite"), "G16");
  EXPECT_EQ(AncillaryValue(pairs, "Instrument"), "FM1");
  EXPECT_EQ(AncillaryValue(pairs, "Channel"), "14");
  EXPECT_EQ(AncillaryValue(pairs, "Region"), "Full Disk");
  EXPECT_EQ(AncillaryValue(pairs, "Segmented"), "yes");
  // A key that is not there gives nullopt, which keeps it apart from a key with an empty value.
  EXPECT_EQ(AncillaryValue(pairs, "Orbit"), std::nullopt);
  ASSERT_FALSE(pairs.empty());
  EXPECT_EQ(pairs.front().first, "Time of frame start");  // in the order given

  EXPECT_EQ(RecordText(file, h, KEY_HEADER), std::nullopt);  // the file has none
}

TEST(Calibration, FormsAndDamage) {
  struct text_case {
    const char* what;      // the case
    std::string text;      // input: the record's text
    // An empty name or unit, or a HALFTONE of 0, stands for a setting the text lacks or one that
    // was refused, such as HALFTONE:=99.
    std::string name;      // expected name, unit, HALFTONE and points
    std::string unit;
    int halftone;
    points expected;
  };
  using std::string_literals::operator""s;
  // Counts are decimal, 0 to 65535, so 65536 and 0x10 are skipped; so are values that are not
  // finite, such as 1e999, which overflows a double. A bad line costs only itself: 8:=3 still gets
  // through. The NUL-padded text needs the s suffix, since a plain literal would end at its first
  // NUL.
  const text_case cases[] = {
      {"GOES-R form", "$HALFTONE:=8\n_NAME:=toa_brightness_temperature\n_UNIT:=K\n2:=100.5\n1:=101\n0:=102.25\n",
       "toa_brightness_temperature", "K", 8, {{0, 102.25}, {1, 101}, {2, 100.5}}},
      {"GK-2A form, 255 left out", "HALFTONE:=8\n_NAME:=IR105\n_UNIT:=KELVIN\n0:=330.05254\n254:=138.88544\n",
       "IR105", "KELVIN", 8, {{0, 330.05254}, {254, 138.88544}}},
      {"CR LF", "_NAME:=a\r\n_UNIT:=K\r\n3:=1.5\r\n", "a", "K", 0, {{3, 1.5}}},
      {"CR alone", "_NAME:=a\r_UNIT:=K\r3:=1.5", "a", "K", 0, {{3, 1.5}}},
      {"spaces, tabs, NUL padding", " _NAME := a b \n\t_UNIT:=\tK \n 7 := +2.5e2 \n\0\0"s,
       "a b", "K", 0, {{7, 250}}},
      {"the last line for a count wins", "_UNIT:=K\n4:=1\n4:=2\n", "", "K", 0, {{4, 2}}},
      {"negative values kept", "_UNIT:=C\n0:=-40.5\n", "", "C", 0, {{0, -40.5}}},
      {"lines that are not points skipped",
       "_UNIT:=K\nabc:=1\n-1:=1\n65536:=1\n99999999999999:=1\n1:=\n2:=x\n3:=inf\n4:=nan\n"
       "5:=1e999\n6:=1.0.0\n7=1\n:=\n0x10:=1\n8:=3\nHALFTONE:=99\n",
       "", "K", 0, {{8, 3}}},
      {"count 65535 is the largest", "65535:=1\n", "", "", 0, {{65535, 1}}},
      {"only points", "1:=2\n", "", "", 0, {{1, 2}}},
  };
  for (const text_case& c : cases) {
    // One valid point is enough for a table; name, unit and HALFTONE may all be missing.
    const std::optional<calibration> got = ParseCalibration(c.text);
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_EQ(got->name, c.name) << c.what;
    EXPECT_EQ(got->unit, c.unit) << c.what;
    EXPECT_EQ(got->halftone, c.halftone) << c.what;
    EXPECT_EQ(got->points, c.expected) << c.what;
  }
}

TEST(Calibration, TextThatIsNoTableGivesNothing) {
  // The last text holds a valid setting but no point, and that alone does not make a table.
  const std::string texts[] = {"", "\n\n", "just words", "a:=b\nc:=d\n", ":=:=:=", "$HALFTONE:=8\n"};
  for (const std::string& t : texts) EXPECT_EQ(ParseCalibration(t), std::nullopt) << t;
  const std::vector<uint8_t> none;
  EXPECT_EQ(ParseCalibration(std::span<const uint8_t>(none)), std::nullopt);
}

TEST(Calibration, AnyBytesAreReadWithoutFault) {
  // A record's text is at most 64 KiB: every byte value, and the separators often.
  std::vector<uint8_t> bytes(65535);
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  uint32_t x = 12345;
  for (uint8_t& b : bytes) {
    x = x * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short cycles, so the byte comes from bits 16
    // to 23.
    const uint8_t r = static_cast<uint8_t>(x >> 16);
    // The first match wins: 77 divides by both 7 and 11 and becomes ':'. The first byte drawn is
    // 220, which leaves 3 over 7 but divides by 11, so the text starts with a line end.
    b = r % 7 == 0 ? ':' : r % 7 == 1 ? '=' : r % 11 == 0 ? '\n' : r % 13 == 0 ? '1' : r;
  }
  const std::optional<calibration> c = ParseCalibration(std::span<const uint8_t>(bytes));
  // Either outcome is accepted for noise, but a table must have strictly rising counts, hence no
  // duplicates.
  if (c) {
    for (size_t i = 1; i < c->points.size(); ++i) {
      EXPECT_LT(c->points[i - 1].first, c->points[i].first);
    }
  }
  const auto pairs = ParseAncillaryText(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  for (const auto& [k, v] : pairs) EXPECT_LE(k.size() + v.size(), bytes.size());
}

TEST(Ancillary, Pairs) {
  using pair_list = std::vector<std::pair<std::string, std::string>>;
  struct ancillary_case {
    std::string text;    // input
    pair_list expected;  // expected pairs, in order
  };
  // Semicolons and line ends both separate pairs, and empty pieces between them are dropped, so CR
  // LF adds no pair. A piece without '=' is a key with an empty value, while an empty key is kept.
  const ancillary_case cases[] = {
      {"A = 1;B = two words;C=3", {{"A", "1"}, {"B", "two words"}, {"C", "3"}}},
      {"A = 1\r\nB = 2\n", {{"A", "1"}, {"B", "2"}}},
      {";; A = 1 ;", {{"A", "1"}}},
      {"Flag;Key = a = b", {{"Flag", ""}, {"Key", "a = b"}}},  // the first '=' splits
      {"= value", {{"", "value"}}},
      {"", {}},
  };
  for (const ancillary_case& c : cases) EXPECT_EQ(ParseAncillaryText(c.text), c.expected) << c.text;
}

TEST(Ancillary, RecordTextRefusesRecordsOutsideTheFile) {
  std::vector<uint8_t> file(20);
  lrit_headers h;
  // The record is put in by hand because ParseHeaders stops before storing one like it; this
  // reaches RecordText's own bounds check.
  h.records.push_back({ANCILLARY_TEXT_HEADER, 10, 15});  // runs 5 bytes past the end
  EXPECT_EQ(RecordText(file, h, ANCILLARY_TEXT_HEADER), std::nullopt);
  h.records.front() = {ANCILLARY_TEXT_HEADER, 2, 0};  // shorter than its own type and length
  EXPECT_EQ(RecordText(file, h, ANCILLARY_TEXT_HEADER), std::nullopt);
  // 15 + 5 is exactly the file's 20 bytes, so the record just fits. Type and length take bytes 15
  // to 17, leaving 18 and 19 for the text.
  h.records.front() = {ANCILLARY_TEXT_HEADER, 5, 15};
  file[18] = 'o';
  file[19] = 'k';
  EXPECT_EQ(RecordText(file, h, ANCILLARY_TEXT_HEADER), "ok");
}

}  // namespace
}  // namespace lrit
