// What files other than raster images become: text, EMWIN zips (made here with libzip
// itself) and their bounds, NWS pictures, DCS files and their header, and unknown files
// kept with their lrit-info report.
#include "products/other_files.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "devtools/lritgen/lritgen.h"
#include "tests/support/files.h"
#include "tests/support/output_sandbox.h"

namespace lrit::products {
namespace {

using lritgen::Bytes;

// Takes the length from the view: a std::string goes over whole, zero bytes included, while a bare
// literal ends at its first zero byte.
Bytes Of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// NOAA's header (type 129): agency, product id, sub id, parameter, compression.
Bytes NoaaHeader(uint16_t product, uint16_t sub, uint8_t compression) {
  Bytes b = Of("NOAA");
  // Each value goes out high byte first, so product 9 becomes 00 09. The zero is the parameter
  // field, typed uint16_t so that the braced list has one element type.
  for (uint16_t v : {product, sub, uint16_t{0}}) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
  }
  b.push_back(compression);
  return lritgen::Record(129, b);
}

class OtherFilesTest : public ::testing::Test {
 protected:
  // A zip of `members` (name, bytes) as libzip writes it.
  Bytes Zip(const std::vector<std::pair<std::string, std::string>>& members) {
    const std::string path = (sandbox_.input() / ("z" + std::to_string(++zips_) + ".zip")).string();
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(z, nullptr) << error;
    if (z == nullptr) return {};
    for (const auto& [name, bytes] : members) {
      // The final 0 leaves the buffer with the caller: libzip does not copy it and reads it when
      // the archive is closed, so members must stay alive and unchanged until then.
      zip_source_t* s = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
      EXPECT_GE(zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8), 0) << zip_strerror(z);
    }
    // Closing is what writes the archive to disk and frees z, so the bytes can be read back only
    // after it.
    EXPECT_EQ(zip_close(z), 0);
    return lrit_test::ReadBytes(path);
  }

  // OtherOutputs of a whole file, through ParseHeaders as a user's file goes.
  static Result<std::vector<other_output>> Outputs(const Bytes& file, const unzip_limits& limits = {}) {
    // The parse result is not checked because damaged files come through here as well, and
    // OtherOutputs has to cope with them.
    lrit_headers h;
    (void)ParseHeaders(file, h);
    EXPECT_FALSE(IsRasterImage(file, h));
    return OtherOutputs(file, h, limits);
  }

  lrit_test::output_sandbox sandbox_{"lrit-other"};
  int zips_ = 0;
};

TEST_F(OtherFilesTest, TextBecomesTxtAsReceived) {
  const std::string text = "ADMIN MESSAGE\r\nGOES-16 HRIT service notice\r\n\x01\xff";
  const auto r = Outputs(lritgen::LritFile(2, {lritgen::Annotation("ADMIN123.TXT")}, Of(text)));
  ASSERT_TRUE(r.ok()) << r.why();
  EXPECT_EQ(r.value(), (std::vector<other_output>{{"txt", text, "text"}}));
}

TEST_F(OtherFilesTest, EmwinZipGivesEachMemberUnderItsName) {
  const std::string bulletin = "WFUS54 KMOB 011915\nTORMOB\n";
  const std::string gif = "GIF89a\x01\x00\x01\x00";
  const Bytes zip = Zip({{"A_WFUS54KMOB011915_C_KWIN_20190301191500_123456-2-TORMOBAL.TXT", bulletin},
                         {"graphics/RADALLUS.GIF", gif},
                         {"sub/", ""},                      // a folder: nothing to write
                         {"../../escape.TXT", "x"},         // path parts dropped
                         {"other/escape.TXT", "y"}});       // the same name again
  const auto r = Outputs(lritgen::LritFile(214, {lritgen::Annotation("Z_EMWIN.ZIP"), NoaaHeader(9, 0, 10)}, zip));
  ASSERT_TRUE(r.ok()) << r.why();
  // Five members give four outputs, in archive order. The folder entry is skipped, and the second
  // escape.TXT gets its number before the extension. The last field follows the .TXT extension, so
  // the GIF has false.
  const std::vector<other_output> expected = {
      {"A_WFUS54KMOB011915_C_KWIN_20190301191500_123456-2-TORMOBAL.TXT", bulletin, "emwin", true},
      {"RADALLUS.GIF", gif, "emwin", false},
      {"escape.TXT", "x", "emwin", true},
      {"escape_2.TXT", "y", "emwin", true},
  };
  EXPECT_EQ(r.value(), expected);
}

TEST_F(OtherFilesTest, EmwinNotZippedKeepsItsExtension) {
  struct emwin_case {
    const char* annotation;  // input: the file's name
    std::string data;        // input: its data field
    const char* ext;         // expected extension
    bool text;               // expected: an EMWIN text
  };
  // The name's extension is used in lower case, so TXT gives txt. Without one, the data's
  // signature decides, and bin is left for the rest. The slash in T/XT makes that extension
  // unusable in a file name, so it also ends as bin.
  const emwin_case cases[] = {
      {"A_FXUS61KBOX_C_KWIN.TXT", "forecast", "txt", true},
      {"RADUS.GIF", "GIF87a....", "gif", false},
      {"NO_EXTENSION", "\x89PNG\r\n\x1A\n..", "png", false},  // by its signature
      {"NO_EXTENSION", "data", "bin", false},
      {"WEIRD.T/XT", "data", "bin", false},
  };
  for (const emwin_case& c : cases) {
    const auto r = Outputs(lritgen::LritFile(214, {lritgen::Annotation(c.annotation)}, Of(c.data)));
    ASSERT_TRUE(r.ok()) << r.why();
    ASSERT_EQ(r.value().size(), 1u) << c.annotation;
    EXPECT_EQ(r.value()[0], (other_output{c.ext, c.data, "emwin", c.text})) << c.annotation;
  }
}

TEST_F(OtherFilesTest, ZippedTextIsUnpackedToo) {
  // There is no annotation, so the zip is known by its content. The file type still decides the
  // kind, and the last field stays at its default although the member ends in .TXT.
  const auto r = Outputs(lritgen::LritFile(2, {}, Zip({{"NOTICE.TXT", "notice"}})));
  ASSERT_TRUE(r.ok()) << r.why();
  EXPECT_EQ(r.value(), (std::vector<other_output>{{"NOTICE.TXT", "notice", "text"}}));
}

TEST_F(OtherFilesTest, ZipsBeyondTheLimitsOrDamagedFailNamingTheFile) {
  const std::string zeros(2 << 20, '\0');  // 2 MiB of zeros pack to a few KB
  const Bytes bomb = Zip({{"A.TXT", zeros}});
  ASSERT_LT(bomb.size(), 64u << 10);
  // Each member is 614400 bytes, under the 1048576 limit for one, but together they make 1228800.
  // That lets the total limit trip without the member limit, and the count limit of 1 trip without
  // either.
  const Bytes two = Zip({{"A.TXT", std::string(600 << 10, 'a')}, {"B.TXT", std::string(600 << 10, 'b')}});
  Bytes cut = two;
  // A zip's central directory lies at its end, so keeping the first half loses the list of
  // members.
  cut.resize(cut.size() / 2);
  Bytes flipped = Zip({{"A.TXT", std::string(1000, 'q')}});
  // The local file header takes 30 bytes and the name A.TXT 5, so with no extra field the data
  // starts at offset 35.
  flipped[40] ^= 0xFF;  // in the member's data: its CRC no longer matches
  struct bad_zip {
    const char* what;
    Bytes zip;            // input
    // In order: most bytes for one member, most for all together, most members. Empty braces take
    // the defaults.
    unzip_limits limits;  // input
    const char* expected; // expected words in the failure
  };
  const bad_zip cases[] = {
      {"member larger than allowed", bomb, {1 << 20, 64 << 20, 1000}, "unpacks to more than 1048576 bytes"},
      {"all members larger than allowed", two, {1 << 20, 1 << 20, 1000}, "zip unpacks to more than 1048576"},
      {"too many members", two, {1 << 20, 64 << 20, 1}, "2 members, more than 1"},
      {"cut short", cut, {}, "damaged zip"},
      {"only the signature", Of("PK\x03\x04garbage"), {}, "damaged zip"},
      {"data changed", flipped, {}, "zip member A.TXT"},
  };
  for (const bad_zip& c : cases) {
    const auto r = Outputs(lritgen::LritFile(214, {lritgen::Annotation("Z_BOMB.ZIP")}, c.zip), c.limits);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_NE(r.why().find("Z_BOMB.ZIP: "), std::string::npos) << c.what << ": " << r.why();
    EXPECT_NE(r.why().find(c.expected), std::string::npos) << c.what << ": " << r.why();
  }
  // Within the default limits the same zip unpacks.
  const auto whole = UnzipMembers(bomb);
  ASSERT_TRUE(whole.ok()) << whole.why();
  EXPECT_EQ(whole.value().at(0).second, zeros);
}

TEST_F(OtherFilesTest, DefaultLimitHoldsABombOfSeventeenMebibytes) {
  // 17 << 20 is 17825792 bytes, one MiB over the default member limit of 16777216.
  const Bytes bomb = Zip({{"BIG.TXT", std::string(17 << 20, ' ')}});
  const auto r = UnzipMembers(bomb);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.why().find("BIG.TXT unpacks to more than 16777216 bytes"), std::string::npos) << r.why();
}

TEST_F(OtherFilesTest, NwsPicturesKeepTheirFormat) {
  struct picture_case {
    std::string data;  // input: the data field
    const char* ext;   // expected extension
  };
  const picture_case cases[] = {
      {"GIF89a\x10\x00", "gif"}, {"GIF87a\x10\x00", "gif"}, {"\xFF\xD8\xFF\xE0..JFIF", "jpg"},
      {"\x89PNG\r\n\x1A\n....", "png"}};
  for (const picture_case& c : cases) {
    // As an image file with an image structure record and NOAA's code for the format.
    const Bytes file = lritgen::LritFile(
        0, {lritgen::ImageStructure(8, 100, 100, 0), NoaaHeader(6, 0, 5), lritgen::Annotation("NWS.GIF")},
        Of(c.data));
    // All rows carry the name NWS.GIF and the same records, so the jpg and png results can only
    // come from the data itself. Outputs also checks that these are not raster images, although
    // they have an image structure record.
    const auto r = Outputs(file);
    ASSERT_TRUE(r.ok()) << r.why();
    EXPECT_EQ(r.value(), (std::vector<other_output>{{c.ext, c.data, "nws-image"}})) << c.ext;
  }
}

TEST_F(OtherFilesTest, RasterImagesAreLeftToTheImageAssembler) {
  const Bytes pixels(100, 7);
  // Parsed into three times: if ParseHeaders kept records from the previous file, the last check
  // would still see an image structure.
  lrit_headers h;
  const Bytes plain = lritgen::LritFile(0, {lritgen::ImageStructure(8, 10, 10, 0)}, pixels);
  ASSERT_TRUE(ParseHeaders(plain, h));
  EXPECT_TRUE(IsRasterImage(plain, h));
  const Bytes rice = lritgen::LritFile(0, {lritgen::ImageStructure(8, 10, 10, 1), NoaaHeader(16, 14, 1)}, pixels);
  ASSERT_TRUE(ParseHeaders(rice, h));
  EXPECT_TRUE(IsRasterImage(rice, h));
  const Bytes no_structure = lritgen::LritFile(0, {}, pixels);
  ASSERT_TRUE(ParseHeaders(no_structure, h));
  EXPECT_FALSE(IsRasterImage(no_structure, h));
}

Bytes DcsHeader(const std::string& name, const std::string& size, const std::string& source,
                const std::string& type) {
  // The fields add up to 64 bytes: 32 name, 8 size, 4 source, 4 type, 12 blanks, 4 checksum. The
  // name must not be longer than 32 characters, or the unsigned subtraction wraps round to a huge
  // count; the other texts are not padded, so callers give them at full width.
  std::string h = name + std::string(32 - name.size(), ' ') + size + source + type +
                  std::string(12, ' ') + std::string("\x12\x34\x56\x78", 4);
  return Of(h);
}

TEST_F(OtherFilesTest, DcsKeptAsReceivedWithItsHeaderInJson) {
  Bytes dcs = DcsHeader("pH-19060190015-A.dcs", "00000100", "WCDA", "DCSH");
  // The header is 64 bytes, so 36 filler bytes bring the file to the 100 its size field states,
  // which makes size_matches true.
  dcs.resize(100, 0xA5);
  const auto r = Outputs(lritgen::LritFile(130, {lritgen::Annotation("pH-19060190015-A.dcs")}, dcs));
  ASSERT_TRUE(r.ok()) << r.why();
  ASSERT_EQ(r.value().size(), 2u);
  EXPECT_EQ(r.value()[0], (other_output{"dcs", std::string(dcs.begin(), dcs.end()), "dcs"}));
  EXPECT_EQ(r.value()[1].ext, "json");
  EXPECT_EQ(r.value()[1].kind, "dcs-header-json");
  const nlohmann::json j = nlohmann::json::parse(r.value()[1].bytes);
  EXPECT_EQ(j["size"], 100);
  EXPECT_EQ(j["header"]["file_name"], "pH-19060190015-A.dcs");
  EXPECT_EQ(j["header"]["file_size"], 100);
  EXPECT_EQ(j["header"]["size_matches"], true);
  EXPECT_EQ(j["header"]["file_source"], "WCDA");
  EXPECT_EQ(j["header"]["file_type"], "DCSH");
  EXPECT_EQ(j["header"]["header_crc32"], "12345678");
  // The stored checksum is a fixed made-up value, so only the length of the computed one is
  // checked: eight hex digits for 32 bits.
  EXPECT_EQ(j["header"]["header_crc32_computed"].get<std::string>().size(), 8u);
  EXPECT_EQ(j["header_hex"].get<std::string>().size(), 128u);
  EXPECT_FALSE(j.contains("error"));
}

TEST_F(OtherFilesTest, DcsHeadersThatAreNotGiveTheirBytesInHex) {
  struct dcs_case {
    const char* what;
    Bytes data;         // input: the DCS file
    size_t hex_chars;   // expected length of header_hex
  };
  Bytes binary(80);
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<uint8_t>(i * 37);
  // The hex covers at most the first 64 bytes, two digits each: 4 bytes give 8 digits, 80 bytes
  // give 128. In the last row the size field is the true 64, leaving the control character as the
  // one fault.
  const dcs_case cases[] = {
      {"short", Of("pH-1"), 8},
      {"empty", {}, 0},
      {"binary", binary, 128},
      {"size not digits", DcsHeader("name", "0000x100", "WCDA", "DCSH"), 128},
      {"control characters in the name", DcsHeader("na\x1bme", "00000064", "WCDA", "DCSH"), 128},
  };
  for (const dcs_case& c : cases) {
    const nlohmann::json j = nlohmann::json::parse(DcsHeaderJson(c.data));
    EXPECT_TRUE(j.contains("error")) << c.what;
    EXPECT_FALSE(j.contains("header")) << c.what;
    EXPECT_EQ(j["header_hex"].get<std::string>().size(), c.hex_chars) << c.what;
  }
}

TEST_F(OtherFilesTest, UnknownFilesKeptWithTheirInfoReport) {
  struct unknown_case {
    uint8_t file_type;  // input
    std::string data;   // input: the data field
  };
  const unknown_case cases[] = {{1, "GTS message"}, {3, "\x01\x02"}, {77, ""}, {0, "no structure"}};
  for (const unknown_case& c : cases) {
    const Bytes file = lritgen::LritFile(c.file_type, {lritgen::Annotation("ODD_FILE.lrit")}, Of(c.data));
    const auto r = Outputs(file);
    ASSERT_TRUE(r.ok()) << r.why();
    ASSERT_EQ(r.value().size(), 2u);
    // The whole file is kept, headers included, where text and EMWIN outputs hold just the data
    // field.
    EXPECT_EQ(r.value()[0], (other_output{"lrit", std::string(file.begin(), file.end()), "other"}));
    EXPECT_EQ(r.value()[1].ext, "json");
    EXPECT_EQ(r.value()[1].kind, "other-json");
    const nlohmann::json j = nlohmann::json::parse(r.value()[1].bytes);
    EXPECT_EQ(j["file"], "ODD_FILE.lrit");
    EXPECT_EQ(j["size"], file.size());
    EXPECT_EQ(j["records"][0]["file_type"], c.file_type);
    EXPECT_EQ(j["records"][1]["text"], "ODD_FILE.lrit");
    EXPECT_EQ(j["complete"], true);
  }
}

TEST_F(OtherFilesTest, DamagedHeadersAreNoFault) {
  // A header area that claims more than the file holds: no data field at all.
  Bytes file = lritgen::LritFile(214, {lritgen::Annotation("CUT.ZIP")}, Of("PK\x03\x04"));
  // 20 bytes leave the 16 of the primary header and 4 of the annotation record, so the zip
  // signature is gone too.
  file.resize(20);
  const auto emwin = Outputs(file);
  ASSERT_TRUE(emwin.ok()) << emwin.why();  // nothing zipped is held: the bytes as they are
  Bytes unknown = lritgen::LritFile(9, {lritgen::RawRecord(4, 2, {})}, Of("x"));
  const auto r = Outputs(unknown);
  ASSERT_TRUE(r.ok()) << r.why();
  const nlohmann::json j = nlohmann::json::parse(r.value().at(1).bytes);
  // The malformed record is reported in the JSON while the call itself succeeds, so the file is
  // not lost.
  EXPECT_TRUE(j.contains("error"));
}

}  // namespace
}  // namespace lrit::products
