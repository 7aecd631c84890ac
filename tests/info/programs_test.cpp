// lrit-info and lrit-image run as a user runs them: on the real GOES-16 segment (the
// text and the JSON report checked for the key fields, the JSON parsed), and on hostile
// files, which must end in a clear error and never in a crash.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/output_sandbox.h"
#include "tests/support/process.h"
#include "devtools/lritgen/lritgen.h"

namespace lrit_test {
namespace {

namespace fs = std::filesystem;
using lritgen::Bytes;

// What a run leaves behind. The exit code starts at -1, which none of the tests expects, so a
// result that was never filled in cannot pass for a finished run.
struct result {
  int exit_code = -1;
  std::string output, errors;
};

// Waits up to 60 seconds for the exit code before taking the two texts, so that they are read
// after the wait rather than while the program is still writing. Judging the exit status is left
// to the caller, as some tests want 0 and others 1 or 2.
result RunProgram(const std::string& program, const std::vector<std::string>& args) {
  process p(program, args, fs::temp_directory_path(), {});
  result r;
  r.exit_code = p.ExitCode(60);
  r.output = p.output();
  r.errors = p.errors();
  return r;
}

fs::path RealSegment() { return fs::path(LRIT_TEST_DATA_DIR) / "goes16-abi-c14-segment008.lrit"; }

TEST(InfoProgram, TextReportOfTheRealSegment) {
  const result r = RunProgram(LRIT_INFO, {RealSegment().string()});
  EXPECT_EQ(r.exit_code, 0) << r.errors;
  for (const char* want : {
           "file type 0, file type name \"image\", total header length 4714",
           "image structure (type 1, 9 bytes at 816): bits per pixel 8, columns 5424, lines 339, compression 1",
           "projection \"geos(-75.0)\", CFAC 20425338, LFAC 20425338, COFF 2711, LOFF -1",
           "text \"OR_ABI-L2-CMIPF-M3C14_G16_s20190601900310_e20190601911077_c20190601911167.lrit\"",
           "time \"2019-03-01T19:15:13.490Z\"",
           "image id 25717, segment 8, start column 0, start line 2712, max segment 16, max column 5424, max row 5424",
           "agency \"NOAA\", product id 16, product sub id 14, parameter 0, compression 1",
           "flags 177, pixels per block 32, lines per packet 1",
           // Long texts cut to their first lines for people.
           "text \"$HALFTONE:=8\\n_NAME:=toa_brightness_temperature\\n_UNIT:=K ...\"",
           "data: 1838736 bytes, 1838736 expected: complete"}) {
    // EXPECT rather than ASSERT, so one run reports every missing piece, each with the whole
    // output.
    EXPECT_NE(r.output.find(want), std::string::npos) << want << "\n" << r.output;
  }
}

TEST(InfoProgram, JsonReportOfTheRealSegment) {
  // The same file is given twice, so the report must hold two identical objects, which shows the
  // one-per-line layout without a second sample.
  const result r = RunProgram(LRIT_INFO, {"--json", RealSegment().string(), RealSegment().string()});
  EXPECT_EQ(r.exit_code, 0) << r.errors;
  // One object per file, one per line.
  const size_t eol = r.output.find('\n');
  // Must stop the test here: without a line end, the substr calls below would not split the output
  // into two reports.
  ASSERT_NE(eol, std::string::npos);
  // Compares the first line, its line end included, with all that follows it. This fails on a
  // third line, on a missing final line end and on any difference between the two objects.
  EXPECT_EQ(r.output.substr(0, eol + 1), r.output.substr(eol + 1));
  const nlohmann::json j = nlohmann::json::parse(r.output.substr(0, eol));
  EXPECT_EQ(j["complete"], true);
  // 5424 columns * 339 lines at 8 bits per pixel is 1838736 bytes, the size of the decompressed
  // samples, although the image structure record still says compression 1.
  EXPECT_EQ(j["data_bytes"], 1838736);
  std::vector<int> types;
  for (const auto& rec : j["records"]) types.push_back(rec["type"]);
  // Fixes the order of the records in the file. The checks below pick records by position, not by
  // type, so records[2] is type 1 and records[8] is type 128; another sample file would need new
  // positions.
  EXPECT_EQ(types, (std::vector<int>{0, 130, 1, 2, 3, 4, 5, 6, 128, 129, 131}));
  const auto& records = j["records"];
  EXPECT_EQ(records[0]["file_type_name"], "image");
  EXPECT_EQ(records[2]["columns"], 5424);
  EXPECT_EQ(records[3]["LOFF"], -1);
  EXPECT_EQ(records[6]["time"], "2019-03-01T19:15:13.490Z");
  EXPECT_EQ(records[8]["segment"], 8);
  EXPECT_EQ(records[8]["max_segment"], 16);
  EXPECT_EQ(records[9]["agency"], "NOAA");
  EXPECT_EQ(records[10]["pixels_per_block"], 32);

  // The image data function record whole: its text to the last line, and its table.
  const auto& function = records[4];
  const std::string text = function["text"];
  EXPECT_EQ(text.size(), 3526u);
  // The text report marks a shortened text with "..."; finding none here shows that the JSON does
  // not shorten it.
  EXPECT_EQ(text.find("..."), std::string::npos);
  EXPECT_TRUE(text.ends_with("1:=339.4234\n0:=340.3811\n")) << text;
  EXPECT_EQ(function["calibration"]["name"], "toa_brightness_temperature");
  EXPECT_EQ(function["calibration"]["unit"], "K");
  EXPECT_EQ(function["calibration"]["halftone"], 8);
  // ASSERT, because entry 255 is read next. The text ends with the lines for 1 and 0, yet
  // points[255] must be the one for 255, so the table runs upwards by sample value and not in the
  // order of the text.
  ASSERT_EQ(function["calibration"]["points"].size(), 256u);
  EXPECT_EQ(function["calibration"]["points"][255][0], 255);
  EXPECT_EQ(function["calibration"]["points"][255][1], 96.19);
  // The ancillary text whole, and as its pairs in order.
  const auto& ancillary = records[7];
  EXPECT_EQ(ancillary["text"].get<std::string>().size(), 177u);
  ASSERT_EQ(ancillary["pairs"].size(), 8u);
  EXPECT_EQ(ancillary["pairs"][0]["key"], "Time of frame start");
  EXPECT_EQ(ancillary["pairs"][0]["value"], "2019-03-01T19:00:31.0Z");
  EXPECT_EQ(ancillary["pairs"][5]["key"], "Region");
  EXPECT_EQ(ancillary["pairs"][5]["value"], "Full Disk");
}

// --keys says for each encrypted file whether its index has a key; plain files and runs
// without --keys say nothing of keys.
TEST(InfoProgram, KeysSayWhetherTheIndexIsKnown) {
  const output_sandbox box("lrit-info-keys");
  const lritgen::DesKey key = {1, 2, 3, 4, 5, 6, 7, 8};
  // Only index 112 gets a key, so the file with index 113 is the unknown one. The key's bytes do
  // not matter to this test, since the files' data is never encrypted with it.
  WriteBytes(box.out() / "keys.bin", lritgen::KeyList({{112, key}}));
  const struct {
    const char* name;     // input: a file with this key number
    uint32_t key_number;  // input
    const char* said;     // expected: the key line; "" none
    const char* json;     // expected: "key_known" in the JSON; "" none
  } cases[] = {
      {"known.lrit", 112, "  key: known for index 112\n", "true"},
      {"unknown.lrit", 113, "  key: not given for index 113\n", "false"},
      {"plain.lrit", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = box.out() / c.name;
    // 4 x 2 samples of 8 bits need exactly the 8 data bytes given, so the file is complete and
    // only the key number differs between the cases. Key number 0 stands for a plain file, though
    // the key header is present.
    WriteBytes(file, lritgen::LritFile(0, {lritgen::ImageStructure(8, 4, 2, 0), lritgen::KeyHeader(c.key_number)},
                                       Bytes(8, 1)));
    result r = RunProgram(LRIT_INFO, {"--keys", (box.out() / "keys.bin").string(), file.string()});
    EXPECT_EQ(r.exit_code, 0) << r.errors;
    // Compares two truths, so it checks both ways: a key line must be absent when none is expected
    // and present otherwise.
    EXPECT_EQ(r.output.find("  key: ") == std::string::npos, *c.said == '\0') << r.output;
    if (*c.said != '\0') {
      EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
    }
    r = RunProgram(LRIT_INFO, {"--json", "--keys", (box.out() / "keys.bin").string(), file.string()});
    const nlohmann::json j = nlohmann::json::parse(r.output);
    EXPECT_EQ(j.contains("key_known"), *c.json != '\0');
    if (*c.json != '\0') {
      // dump() turns the JSON boolean into the text true or false; a quoted string would come out
      // with its quotes and fail.
      EXPECT_EQ(j["key_known"].dump(), c.json);
    }
    r = RunProgram(LRIT_INFO, {file.string()});
    EXPECT_EQ(r.output.find("  key: "), std::string::npos) << r.output;
  }
  // An LRIT file written by the loop above serves as the key list, and must be refused with status
  // 2.
  const result refused = RunProgram(LRIT_INFO, {"--keys", (box.out() / "plain.lrit").string(),
                                                (box.out() / "plain.lrit").string()});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.errors.find("not a key file"), std::string::npos) << refused.errors;
}

// --keys naming what is no key file: lrit-info and lrit-image refuse it at once, as every
// program that takes --keys does, a FIFO among them (no writer ever comes: the run's
// guard would end a program waiting on it), and an index given two keys.
TEST(Programs, KeyFilesThatCannotBeUsedAreRefusedAtOnce) {
  const output_sandbox box("lrit-programs-keys");
  const fs::path fifo = box.input() / "keys.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const lritgen::DesKey key = {1, 2, 3, 4, 5, 6, 7, 8};
  const lritgen::DesKey other = {8, 7, 6, 5, 4, 3, 2, 1};
  const fs::path twice = box.input() / "twice.bin";
  // The same index with two different keys leaves no way to tell which one applies, so the whole
  // list must be refused.
  WriteBytes(twice, lritgen::KeyList({{112, key}, {112, other}}));
  const fs::path file = box.input() / "plain.lrit";
  WriteBytes(file, lritgen::LritFile(0, {lritgen::ImageStructure(8, 4, 2, 0)}, Bytes(8, 1)));
  const struct {
    std::string keys;    // input: --keys
    const char* reason;  // expected: the rest of the reason
  } cases[] = {
      {fifo.string(), "': is a FIFO, not a key file"},
      {box.input().string(), "': is a directory, not a key file"},
      {"/dev/zero", "': is a device, not a key file"},
      {twice.string(), "': index 112 is given twice with different keys"},
  };
  // Each entry is a program followed by the arguments it needs before --keys. lrit-image joins
  // only in builds that define LRIT_IMAGE.
  std::vector<std::vector<std::string>> programs = {{LRIT_INFO}};
#ifdef LRIT_IMAGE
  programs.push_back({LRIT_IMAGE, "--output-dir", box.out().string()});
#endif
  for (const auto& c : cases) {
    for (const auto& program : programs) {
      SCOPED_TRACE(program[0] + " --keys " + c.keys);
      std::vector<std::string> args(program.begin() + 1, program.end());
      for (const std::string& a : {std::string("--keys"), c.keys, file.string()}) args.push_back(a);
      const result r = RunProgram(program[0], args);
      EXPECT_EQ(r.exit_code, 2) << r.errors;
      // The reason in each case begins with the quote that closes the path, so the joined text
      // reads --keys '/dev/zero': is a device, not a key file.
      EXPECT_NE(r.errors.find("--keys '" + c.keys + c.reason), std::string::npos) << r.errors;
    }
  }
}

TEST(Programs, HostileFilesEndInAClearErrorNotACrash) {
  // 100 bytes fill the 10 x 10 picture of 8 bits exactly, so cases using this image structure fail
  // for their own defect and not for lack of data.
  const Bytes data(100, 0x33);
  const Bytes image = lritgen::ImageStructure(8, 10, 10, 0);
  Bytes no_primary = lritgen::LritFile(0, {image}, data);
  // Byte 0 is the type of the first record, which must be 0 for a primary header.
  no_primary[0] = 9;
  Bytes huge_area = lritgen::LritFile(0, {image}, data);
  huge_area[4] = 0xFF;  // total header length far past the file
  Bytes truncated = lritgen::LritFile(0, {image, lritgen::Annotation("T.lrit")}, data);
  // The primary header takes 16 bytes and the image structure 9, so a cut at 30 falls 5 bytes into
  // the annotation record.
  truncated.resize(30);
  auto segment = [&](std::initializer_list<uint16_t> v) {
    Bytes body;
    for (uint16_t x : v) { body.push_back(static_cast<uint8_t>(x >> 8)); body.push_back(static_cast<uint8_t>(x)); }
    return lritgen::LritFile(0, {image, lritgen::Annotation("S.lrit"), lritgen::Record(128, body)}, data);
  };
  struct Case {
    const char* what;
    Bytes file;      // input
    bool damaged;    // expected: lrit-info exits 1 (otherwise 0)
    bool image_ok;   // expected: lrit-image exits 0 (otherwise 1)
  };
  // The two verdicts are separate. lrit-info fails only where the header records cannot be read,
  // while odd values in readable records leave it at 0. With "data short", 100 x 100 samples need
  // 10000 bytes and 100 are there: lrit-info still exits 0, but lrit-image exits 1.
  const Case cases[] = {
      {"empty", {}, true, false},
      {"ten bytes", Bytes(10, 0), true, false},
      {"no primary header", no_primary, true, false},
      {"header area past the file", huge_area, true, false},
      {"cut inside a record", truncated, true, false},
      {"record length 0", lritgen::LritFile(0, {image, lritgen::RawRecord(4, 0, {})}, data), true, false},
      {"record length 65535", lritgen::LritFile(0, {image, lritgen::RawRecord(6, 65535, {})}, data), true, false},
      {"image structure cut short", lritgen::LritFile(0, {lritgen::RawRecord(1, 5, Bytes{8, 0})}, data), true, false},
      {"no columns", lritgen::LritFile(0, {lritgen::ImageStructure(8, 0, 10, 0)}, data), false, true},
      {"200 bits", lritgen::LritFile(0, {lritgen::ImageStructure(200, 10, 10, 0)}, data), false, true},
      {"data short", lritgen::LritFile(0, {lritgen::ImageStructure(8, 100, 100, 0)}, data), false, false},
      {"segment past a picture of 0 rows", segment({1, 0, 0, 0, 4, 10, 0}), false, true},
      {"segment at line 65535", segment({1, 0, 0, 65535, 4, 10, 40}), false, true},
      {"segment count 65535", segment({1, 0, 0, 0, 65535, 10, 40}), false, true},
  };
  output_sandbox box("lrit-programs-hostile");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path f = box.input() / "hostile.lrit";
    WriteBytes(f, c.file);
    const result info = RunProgram(LRIT_INFO, {f.string()});
    // An exact status is wanted, so a program ended by a crash does not count as one that reported
    // damage.
    EXPECT_EQ(info.exit_code, c.damaged ? 1 : 0) << info.output << info.errors;
    if (c.damaged) {
      EXPECT_NE(info.output.find("  error: "), std::string::npos) << info.output;
    }
#ifdef LRIT_IMAGE
    const result made = RunProgram(LRIT_IMAGE, {"--output-dir", box.out().string(), f.string()});
    EXPECT_EQ(made.exit_code, c.image_ok ? 0 : 1) << made.output << made.errors;
    EXPECT_TRUE(box.Escape().empty()) << box.Escape();
    // Empties the output folder, so that no picture from this case is left for the next one.
    for (const auto& e : fs::directory_iterator(box.out())) fs::remove(e.path());
#endif
  }
}

}  // namespace
}  // namespace lrit_test
