// Encrypted GK-2A images made into pictures: lrit-image --keys reads encrypted files as
// the plain ones (the files on disk untouched), and lrit-decode --keys --images writes
// each full disk once its ten segments are in, as lrit-image writes it from plain files.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/image/hostile_files.h"
#include "tests/image/image_files.h"
#include "tests/support/files.h"
#include "tests/support/gk2a_keys.h"
#include "tests/support/output_sandbox.h"
#include "tests/support/process.h"

namespace lrit_test {
namespace {

namespace fs = std::filesystem;

// One picture is ten segments of 8 lines, so 48 x 80 samples. Both 48 and 8 are multiples of
// JPEG's 8 x 8 block, so no segment's JPEG needs padded blocks.
constexpr int kColumns = 48, kLinesEach = 8, kSegments = 10;

struct run_result {
  int exit_code;
  std::string out, errors;
};

// The tests pass folder names such as "plain" relative to `dir`, which is the sandbox root. The
// exit code is taken first, so the output and errors are read only after that call has returned.
run_result RunProgram(const char* program, const std::vector<std::string>& args, const fs::path& dir) {
  process p(program, args, dir, {});
  const int code = p.ExitCode(120);
  return {code, p.output(), p.errors()};
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Each test starts with its own sandbox holding keys.bin and the same twenty segments twice, under
// equal names in "plain" and "encrypted", so that the pictures made from the two folders can be
// compared.
class ImageKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBytes(box_.root() / "keys.bin", lritgen::KeyList({{kTestIndex, kTestKey}}));
    fs::create_directories(Dir("plain"));
    fs::create_directories(Dir("encrypted"));
    for (const char* image : {"IMG_FD_047_IR105_20190722_075006", "IMG_FD_048_IR105_20190722_080006"}) {
      for (int s = 1; s <= kSegments; ++s) {
        std::vector<uint8_t> grey;
        // (s - 1) * kLinesEach + y is the line within the whole picture, so the pattern runs on
        // across segments and a misplaced segment would show. image[9] is '7' or '8', which makes
        // the two images differ. The cast wraps: the last sample of the first image is 79 * 3 + 47
        // * 5 + 55 = 527, stored as 15.
        for (int y = 0; y < kLinesEach; ++y)
          for (int x = 0; x < kColumns; ++x)
            grey.push_back(static_cast<uint8_t>(((s - 1) * kLinesEach + y) * 3 + x * 5 + image[9]));
        // The JPEG is made once and goes into both files, so coding losses are equal on both sides
        // and the pictures can be compared byte for byte.
        const Bytes jpeg = Jpeg(grey, kColumns, kLinesEach);
        const std::string name = std::string(image) + "_" + (s < 10 ? "0" : "") + std::to_string(s) + ".lrit";
        const Bytes sent = Encrypted(name, kColumns, kLinesEach, s, kSegments, jpeg);
        WriteBytes(Dir("plain") / name, Gk2aImageSegment(name, kColumns, kLinesEach, s, kSegments, 0, jpeg));
        WriteBytes(Dir("encrypted") / name, sent);
        // Kept in the order made, all ten segments of the first image before those of the second;
        // the decode test makes its recording from this list.
        sent_.push_back(sent);
      }
    }
  }
  fs::path Dir(const std::string& name) const { return box_.root() / name; }

  std::vector<Bytes> sent_;
  output_sandbox box_{"lrit-image-keys"};
};

TEST_F(ImageKeys, LritImageDecryptsWhileReadingAndLeavesTheFiles) {
  const auto before = FilesIn(Dir("encrypted"));
  run_result r = RunProgram(LRIT_IMAGE_PATH, {"--output-dir", "from-plain", "plain"}, box_.root());
  ASSERT_EQ(r.exit_code, 0) << r.errors;
  r = RunProgram(LRIT_IMAGE_PATH, {"--keys", "keys.bin", "--output-dir", "from-encrypted", "encrypted"}, box_.root());
  ASSERT_EQ(r.exit_code, 0) << r.errors;
  const auto pngs = FilesIn(Dir("from-encrypted"));
  // One picture for each full disk, not one for each of the twenty segments.
  ASSERT_EQ(pngs.size(), 2u);
  EXPECT_TRUE(pngs == FilesIn(Dir("from-plain")));
  // Equal files alone would also pass if both runs wrote the same broken picture, so each PNG is
  // decoded and must be 48 x 80.
  for (const auto& [name, bytes] : pngs) {
    const png_picture png = ReadPng(Dir("from-encrypted") / name);
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.width, static_cast<uint32_t>(kColumns));
    EXPECT_EQ(png.height, static_cast<uint32_t>(kLinesEach * kSegments));
  }
  EXPECT_TRUE(FilesIn(Dir("encrypted")) == before) << "lrit-image changed the files it read";
}

TEST_F(ImageKeys, WithoutTheRightKeyEachSegmentSaysWhy) {
  // The two key files fail at different steps: other.bin has an entry for the files' index but the
  // wrong key, keys113.bin has the right key under an index that no file uses.
  WriteBytes(box_.root() / "other.bin", lritgen::KeyList({{kTestIndex, kOtherTestKey}}));
  WriteBytes(box_.root() / "keys113.bin", lritgen::KeyList({{113, kTestKey}}));
  const struct {
    std::vector<std::string> keys;  // input: the key options
    const char* told;               // expected: each segment's reason
  } cases[] = {
      {{}, "skipped: encrypted (key header with a non-zero key index)"},
      {{"--keys", "keys113.bin"}, "encrypted with key index 112, for which --keys holds no key"},
      {{"--keys", "other.bin"}, "key for index 112 does not decrypt this file: wrong key or MAC?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.told);
    std::vector<std::string> args = c.keys;
    for (const char* a : {"--output-dir", "none", "encrypted"}) args.push_back(a);
    const run_result r = RunProgram(LRIT_IMAGE_PATH, args, box_.root());
    // Two images of ten segments give 20 messages: each segment must report its reason, not just
    // the first of an image.
    EXPECT_EQ(Count(r.errors, c.told), 2u * kSegments) << r.errors;
    // The output folder may be missing or empty. Existence is tested first because fs::is_empty
    // throws for a path that does not exist.
    EXPECT_TRUE(!fs::exists(Dir("none")) || fs::is_empty(Dir("none")));
  }
}

TEST_F(ImageKeys, DecodeWritesEachFullDiskOnceFromEncryptedSegments) {
  WriteBytes(Dir("gk2a.units"), Recording(sent_));
  run_result r = RunProgram(LRIT_IMAGE_PATH, {"--output-dir", "from-plain", "plain"}, box_.root());
  ASSERT_EQ(r.exit_code, 0) << r.errors;
  // Pictures and decoded files go to separate folders, since the comparison below takes "live" as
  // a whole and an extra file there would fail it.
  r = RunProgram(LRIT_DECODE_PATH, {"--keys", "keys.bin", "--images", "live", "-o", "files", "gk2a.units"},
          box_.root());
  ASSERT_EQ(r.exit_code, 0) << r.errors;
  EXPECT_TRUE(FilesIn(Dir("live")) == FilesIn(Dir("from-plain")));
  // Each image is written as its tenth segment completes, not again at the end.
  for (const char* png : {"IMG_FD_047_IR105_20190722_075006.png", "IMG_FD_048_IR105_20190722_080006.png"})
    EXPECT_EQ(Count(r.errors + r.out, png), 1u) << r.errors << r.out;
}

}  // namespace
}  // namespace lrit_test
