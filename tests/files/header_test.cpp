// LRIT header parsing and output names.
#include "tests/support/channel_fixture.h"

namespace lrit_test {
namespace {

using lritgen::Annotation;
using lritgen::HeaderArea;
using lritgen::ImageStructure;
using lritgen::RawRecord;
using lritgen::Record;
using lritgen::RiceCompression;

// Data field of a first packet: transport header, header area, CRC.
Bytes FirstDataField(const std::vector<Bytes>& records) {
  // The 10 bytes of transport header and the 16 of the primary header come before the first
  // record. The two closing bytes stand where the CRC goes; their value is arbitrary.
  return Cat({lritgen::TransportHeader(0, 0), HeaderArea(0, records, 0), Bytes{0xC0, 0xC1}});
}

// Cases fill this by position, so the order of the fields matters: neighbouring integers swapped
// in a case would still compile. A field that no record in the packet sets is expected to keep its
// left-over value.
struct HeaderCase {
  const char* name;
  Bytes data_field;             // input: the packet's data field (its last byte ends it)
  std::string filename;         // expected
  int32_t total_header_length;  // expected
  uint8_t bits_per_pixel;       // expected
  int32_t columns;              // expected
  uint8_t compression;          // expected
  int32_t rice_flags;           // expected
  uint8_t pixels_per_block;     // expected
  uint8_t lines_per_packet;     // expected
};

// Every case starts from a record left by an earlier file on the channel:
// "prev", total 7, 10 bits, 99 columns, compression 1, flags 49, 16 px/block, 2 lines.
std::vector<HeaderCase> HeaderCases() {
  const std::string long_name(80, 'n');
  std::vector<HeaderCase> c;
  c.push_back({"primary header alone", FirstDataField({}), "prev", 16, 10, 99, 1, 49, 16, 2});
  // Every expected value here differs from the left-over one, so a field that is not stored shows
  // up. The name's record is 3 bytes of type and length plus 8 of text, hence the 11 in the sum.
  c.push_back({"all three records", FirstDataField({ImageStructure(8, 5424, 339, 0),
                                                    Annotation("IMG.lrit"),
                                                    RiceCompression(177, 32, 1)}),
               "IMG.lrit", 16 + 9 + 11 + 7, 8, 5424, 0, 177, 32, 1});
  // An annotation without text still replaces the earlier name: "prev" becomes empty.
  c.push_back({"annotation of length 3", FirstDataField({Annotation("")}), "", 19, 10, 99, 1,
               49, 16, 2});
  c.push_back({"annotation of length 25", FirstDataField({Annotation("abcdefghijklmnopqrstuv")}),
               "abcdefghijklmnopqrstuv", 41, 10, 99, 1, 49, 16, 2});
  // The first annotation of a packet replaces "prev", and later ones append to it, so the result
  // is "AB" and not "prevAB".
  c.push_back({"two annotations join", FirstDataField({Annotation("A"), Annotation("B")}), "AB",
               24, 10, 99, 1, 49, 16, 2});
  c.push_back({"annotation length below 3 stores NUL, walk moves 3 on",
               FirstDataField({RawRecord(4, 1, {}), Annotation("x")}), "x", 23, 10, 99, 1, 49,
               16, 2});
  // The image structure is always 9 bytes: with a length field of 10, its 10th byte is
  // read as the next record's type (here an annotation "ab").
  c.push_back({"image structure length 10 taken as 9",
               FirstDataField({RawRecord(1, 10, Bytes{8, 0, 100, 0, 5, 0, 4}),
                               Bytes{0, 5, 'a', 'b'}}),
               "ab", 30, 8, 100, 0, 49, 16, 2});
  // Type, length, flags 33, 8 pixels and 4 lines take seven bytes. The eighth, 4, is then read as
  // an annotation's type, and the 0 after it with the 5 that follows as its length: three bytes of
  // type and length, then "cd".
  c.push_back({"Rice record length 9 taken as 7",
               FirstDataField({RawRecord(131, 9, Bytes{0, 33, 8, 4, 4, 0}), Bytes{5, 'c', 'd'}}),
               "cd", 28, 10, 99, 1, 33, 8, 4});
  // The filler bytes 1 and 4 are themselves the types of the image structure and the annotation,
  // so a walk that stepped wrongly into a skipped record would take them for records and change
  // the expected values.
  c.push_back({"other records passed over by length",
               FirstDataField({Record(2, Bytes(48, 1)), Record(5, Bytes(7, 4)),
                               Record(130, Bytes(40, 1)), Annotation("n")}),
               "n", 16 + 51 + 10 + 43 + 4, 10, 99, 1, 49, 16, 2});
  // A length of 0 stops the walk instead of moving it on by 3 as a length of 1 does. The total of
  // 27 still counts the unread annotation (16 + 3 + 8), since it comes from the primary header.
  c.push_back({"record length 0 ends the walk",
               FirstDataField({RawRecord(7, 0, {}), Annotation("never")}), "prev", 27, 10, 99,
               1, 49, 16, 2});
  // The cut applies to the channel record's name only; the output tests expect a 70-character name
  // whole on disk.
  c.push_back({"name longer than 67 characters is cut", FirstDataField({Annotation(long_name)}),
               std::string(67, 'n'), 99, 10, 99, 1, 49, 16, 2});
  c.push_back({"joined names cut at 67",
               FirstDataField({Annotation(std::string(40, 'a')), Annotation(std::string(40, 'b'))}),
               std::string(40, 'a') + std::string(27, 'b'), 102, 10, 99, 1, 49, 16, 2});
  // Header area bigger than the data field: what lies inside is read, then the walk ends.
  c.push_back({"header area past the data field",
               Cat({lritgen::TransportHeader(0, 0), lritgen::PrimaryHeader(0, 60000, 0),
                    Annotation("in"), Bytes{1, 0, 9, 8}}),
               "in", 60000, 10, 99, 1, 49, 16, 2});
  // The record claims 24 bytes but only 6 are there. Not even the part that arrived is stored, so
  // the name stays "prev" and does not become "cut".
  c.push_back({"annotation reaching past the data field is ignored",
               Cat({lritgen::TransportHeader(0, 0), lritgen::PrimaryHeader(0, 40, 0),
                    RawRecord(4, 24, Bytes{'c', 'u', 't'})}),
               "prev", 40, 10, 99, 1, 49, 16, 2});
  // Five of the seven bytes are present, including both flag bytes, yet the flags must stay 49:
  // the record is taken whole or not at all.
  c.push_back({"fixed-size record cut by the data field is ignored",
               Cat({lritgen::TransportHeader(0, 0), lritgen::PrimaryHeader(0, 50, 0),
                    Bytes{131, 0, 7, 0, 1}}),
               "prev", 50, 10, 99, 1, 49, 16, 2});
  // 17 bytes are fewer than the 26 of transport and primary header, so even the old total of 7
  // stays.
  c.push_back({"data field too short for the primary header", Bytes(17, 0), "prev", 7, 10, 99,
               1, 49, 16, 2});
  return c;
}

TEST(DecodeSPdu, HeaderRecords) {
  for (const HeaderCase& c : HeaderCases()) {
    SCOPED_TRACE(c.name);
    Initialize();
    // Decode_S_PDU takes no arguments: it works on the channel that vc_id selects, so this must
    // match the record filled below.
    vc_id = 3;
    cp_pdu& r = vcid[3];
    std::strcpy(r.filename, "prev");
    r.total_header_length = 7;
    r.bits_per_pixel = 10;
    r.columns = 99;
    r.compression = 1;
    r.rice_flags = 49;
    r.pixels_per_block = 16;
    r.lines_per_packet = 2;
    // Bytes behind the data field must never be read: make them look like records.
    std::memset(r.buffer, 4, sizeof r.buffer);
    // The data field starts behind the six-byte packet header. This copy has to follow the fill,
    // which would otherwise overwrite it.
    std::copy(c.data_field.begin(), c.data_field.end(), r.buffer + 6);
    // The packet length field holds the size of the data field minus one, so the 17-byte case
    // stores 16.
    r.packet_length = static_cast<int32_t>(c.data_field.size()) - 1;
    Decode_S_PDU();
    // Building the string stops at the first NUL, so the names cut at 67 also check that the
    // stored name is terminated.
    EXPECT_EQ(std::string(r.filename), c.filename);
    EXPECT_EQ(r.total_header_length, c.total_header_length);
    EXPECT_EQ(r.bits_per_pixel, c.bits_per_pixel);
    EXPECT_EQ(r.columns, c.columns);
    EXPECT_EQ(r.compression, c.compression);
    EXPECT_EQ(r.rice_flags, c.rice_flags);
    EXPECT_EQ(r.pixels_per_block, c.pixels_per_block);
    EXPECT_EQ(r.lines_per_packet, c.lines_per_packet);
  }
}

TEST(SafeFileName, NeutralisesPathsAndDevices) {
  struct Case {
    const char* name;  // input: annotation text
    bool windows;      // input: apply the Windows rules
    const char* safe;  // expected output name
  };
  // Separators, colons and control characters become '_' and so does a leading dot, while bytes
  // above 0x7f stay. The Windows rules also replace trailing dots and spaces, and put '_' before a
  // device name. That name is compared without regard to case, up to the first dot and without
  // trailing spaces, and must match whole: "AUX .txt" is caught, "COM10" is not.
  const Case cases[] = {
      {"OR_ABI-L2-CMIPF-M6C13_G16_s20192711800283_e20192711809591_c20192711810041.lrit", false,
       "OR_ABI-L2-CMIPF-M6C13_G16_s20192711800283_e20192711809591_c20192711810041.lrit"},
      {"IMG_FD_047_IR105_20190722_000006_01.lrit", true,
       "IMG_FD_047_IR105_20190722_000006_01.lrit"},
      {"../../etc/passwd", false, "_._.._etc_passwd"},
      {"/tmp/x", false, "_tmp_x"},
      {"..\\..\\boot.ini", true, "_._.._boot.ini"},
      {"C:evil", true, "C_evil"},
      {"file.lrit:stream", false, "file.lrit_stream"},
      {".", false, "_"},
      {"..", true, "__"},
      {"...", false, "_.."},
      {"...", true, "___"},
      {"a\tb\x7f\x01", false, "a_b__"},
      {"caf\xc3\xa9.txt", false, "caf\xc3\xa9.txt"},
      {"CON", true, "_CON"},
      {"con.txt", true, "_con.txt"},
      {"LPT1.lrit.gz", true, "_LPT1.lrit.gz"},
      {"Com9", true, "_Com9"},
      {"AUX .txt", true, "_AUX .txt"},
      {"CONOUT$", true, "_CONOUT$"},
      {"NUL", false, "NUL"},
      {"CONSOLE.txt", true, "CONSOLE.txt"},
      {"COM10", true, "COM10"},
      {"name. ", true, "name__"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SafeFileName(c.name, c.windows), c.safe) << c.name;
  }
}

// Calls SafeFileName without its second argument. The expected "__" for ".." needs the Windows
// rule for trailing dots, as the leading-dot rule alone would leave "_.".
TEST(SafeFileName, OutputPathStaysInOutputDirectory) {
  const auto output_path = [](const std::string& dir, const char* name) {
    return lrit::InDirectory(dir, lrit::SafeFileName(name));
  };
  EXPECT_EQ(output_path("/out", "../x"), "/out/_._x");
  // A directory that already ends in a slash gets no second one.
  EXPECT_EQ(output_path("/out/", ".."), "/out/__");
  // An empty directory yields the bare name; a slash put before it would point at the root.
  EXPECT_EQ(output_path("", "a/b"), "a_b");
}

}  // namespace
}  // namespace lrit_test
