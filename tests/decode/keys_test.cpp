// lrit-decode --keys: GK-2A's encrypted files decrypted as they are written, with either
// form of the station's key file; key files it cannot use refused before anything is
// written; and the real recording, for which no key is given, kept as received with the
// missing index told once per image.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/gk2a_keys.h"
#include "tests/support/output_sandbox.h"
#include "tests/support/process.h"

namespace lrit_test {
namespace {

namespace fs = std::filesystem;
using lritgen::Bytes;

const fs::path kRealRecording = fs::path(LRIT_TEST_DATA_DIR) / "gk2a-lrit-20190722.vcdu";

struct run_result {
  int exit_code;
  std::string errors;
};

run_result Decode(const std::vector<std::string>& args, const fs::path& dir) {
  process p(LRIT_DECODE_PATH, args, dir, {});
  const int code = p.ExitCode(120);
  return {code, p.errors()};
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Data that begin as a JPEG stream does.
Bytes JpegLike(size_t size, int seed) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 97 + static_cast<size_t>(seed) * 13);
  data[0] = 0xFF;
  data[1] = 0xD8;
  return data;
}

class DecodeKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int s = 1; s <= kSegments; ++s) {
      const std::string name = "IMG_FD_047_IR105_20190722_075006_0" + std::to_string(s) + ".lrit";
      const Bytes data = JpegLike(3000 + static_cast<size_t>(s - 1) * 11, s);  // two end mid-block
      plain_[name] = Gk2aImageSegment(name, 100, 10, s, kSegments, 0, data);
      sent_[name] = Encrypted(name, 100, 10, s, kSegments, data);
    }
    std::vector<Bytes> files;
    for (const auto& [name, bytes] : sent_) files.push_back(bytes);
    WriteBytes(Recording(), lrit_test::Recording(files));
    WriteBytes(box_.root() / "keys.bin", lritgen::KeyList({{kTestIndex, kTestKey}}));
    WriteBytes(box_.root() / "message.bin", lritgen::KeyMessage({{7, kOtherTestKey}, {kTestIndex, kTestKey}}, kTestMac));
  }
  fs::path Recording() const { return box_.root() / "gk2a.units"; }
  fs::path Out() const { return box_.out() / "files"; }
  nlohmann::json Stats() const { return nlohmann::json::parse(ReadText(box_.root() / "stats.json")); }

  static constexpr int kSegments = 3;
  std::map<std::string, Bytes> plain_, sent_;
  output_sandbox box_{"lrit-decode-keys"};
};

TEST_F(DecodeKeys, BothKeyFileFormsGiveThePlainFiles) {
  const struct {
    const char* form;                // input
    std::vector<std::string> keys;   // input: the key options
    const char* told;                // expected: the indexes read, no key bytes
  } cases[] = {
      {"key list", {"--keys", "keys.bin"}, "lrit-decode: --keys: 1 key (index 112) from the key list\n"},
      {"key message", {"--keys", "message.bin", "--key-mac", "00:1f:29:04:c9:05"},
       "lrit-decode: --keys: 2 keys (indexes 7, 112) from the key message\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    fs::remove_all(Out());
    std::vector<std::string> args = c.keys;
    for (const char* a : {"--stats", "stats.json", "-o"}) args.push_back(a);
    args.push_back(Out().string());
    args.push_back(Recording().string());
    const run_result r = Decode(args, box_.root());
    ASSERT_EQ(r.exit_code, 0) << r.errors;
    EXPECT_TRUE(FilesIn(Out()) == plain_) << "not the plain files with key number 0";
    EXPECT_NE(r.errors.find(c.told), std::string::npos) << r.errors;
    // One trailing partial block per segment whose data end mid-block, told as kept.
    EXPECT_EQ(Count(r.errors, "less than one DES block"), 2u) << r.errors;
    EXPECT_NE(r.errors.find("encrypted files: 3 decrypted, 0 without a key"), std::string::npos)
        << r.errors;
    const nlohmann::json stats = Stats();
    EXPECT_EQ(stats["total"]["files_decrypted"], kSegments);
    EXPECT_EQ(stats["total"]["files_no_key"], 0);
    EXPECT_EQ(stats["total"]["files_wrong_key"], 0);
  }
}

TEST_F(DecodeKeys, WrongMacIsToldAndFilesKeptAsReceived) {
  const run_result r = Decode({"--keys", "message.bin", "--key-mac", "001F2904C907", "--stats",
                               "stats.json", "-o", Out().string(), Recording().string()},
                              box_.root());
  ASSERT_EQ(r.exit_code, 0) << r.errors;
  EXPECT_TRUE(FilesIn(Out()) == sent_) << "not the files as received";
  EXPECT_EQ(Count(r.errors, "key for index 112 does not decrypt this file: wrong key or MAC?"),
            static_cast<size_t>(kSegments))
      << r.errors;
  EXPECT_EQ(Stats()["total"]["files_wrong_key"], kSegments);
}

// Key files that cannot be used end the run with exit status 2 before anything is
// written: the output folder is not even made. A FIFO is refused at once (no writer ever
// comes: the run's guard would end a program waiting on it).
TEST_F(DecodeKeys, UnusableKeyFilesAreRefusedBeforeAnythingIsWritten) {
  Bytes bad_crc = lritgen::KeyMessage({{kTestIndex, kTestKey}}, kTestMac);
  bad_crc[100] ^= 1;
  WriteBytes(box_.root() / "bad_crc.bin", bad_crc);
  Bytes short_list = lritgen::KeyList({{kTestIndex, kTestKey}});
  short_list.pop_back();
  WriteBytes(box_.root() / "short.bin", short_list);
  WriteBytes(box_.root() / "twice.bin",
             lritgen::KeyList({{kTestIndex, kTestKey}, {7, kOtherTestKey}, {kTestIndex, kOtherTestKey}}));
  ASSERT_EQ(mkfifo((box_.root() / "keys.fifo").c_str(), 0600), 0);
  fs::create_directory(box_.root() / "keys.d");
  const struct {
    std::vector<std::string> keys;  // input: the key options
    const char* told;               // expected: part of the message
  } cases[] = {
      {{"--keys", "short.bin"}, "neither a key list"},
      {{"--keys", "bad_crc.bin", "--key-mac", "001F2904C905"}, "CRC is wrong"},
      {{"--keys", "message.bin"}, "give it with --key-mac"},
      {{"--keys", "message.bin", "--key-mac", "001F2904C9"}, "12 hex digits"},
      {{"--keys", "missing.bin"}, "cannot be read"},
      {{"--keys", "twice.bin"}, "--keys 'twice.bin': index 112 is given twice with different keys"},
      {{"--keys", "keys.fifo"}, "--keys 'keys.fifo': is a FIFO, not a key file"},
      {{"--keys", "keys.d"}, "--keys 'keys.d': is a directory, not a key file"},
      {{"--keys", "/dev/null"}, "--keys '/dev/null': is a device, not a key file"},
      {{"--key-mac", "001F2904C905"}, "--key-mac needs --keys"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.told);
    std::vector<std::string> args = c.keys;
    args.push_back("-o");
    args.push_back(Out().string());
    args.push_back(Recording().string());
    const run_result r = Decode(args, box_.root());
    EXPECT_EQ(r.exit_code, 2) << r.errors;
    EXPECT_NE(r.errors.find(c.told), std::string::npos) << r.errors;
    EXPECT_FALSE(fs::exists(Out()));
  }
}

// A key list of every index but one is told in one short line, and its keys used.
TEST_F(DecodeKeys, LargestKeyListIsToldInOneShortLine) {
  std::vector<lritgen::KeyEntry> entries;
  for (uint32_t i = 1; i <= 65535; ++i) {
    if (i == 1000) continue;
    lritgen::DesKey key = kOtherTestKey;
    if (i == kTestIndex) key = kTestKey;
    entries.push_back({static_cast<uint16_t>(i), key});
  }
  WriteBytes(box_.root() / "all.bin", lritgen::KeyList(entries));
  const run_result r = Decode({"--keys", "all.bin", "-o", Out().string(), Recording().string()}, box_.root());
  ASSERT_EQ(r.exit_code, 0) << r.errors.substr(0, 2000);
  const std::string told =
      "lrit-decode: --keys: 65534 keys (indexes 1-999, 1001-65535) from the key list\n";
  EXPECT_NE(r.errors.find(told), std::string::npos) << r.errors.substr(0, 2000);
  EXPECT_TRUE(FilesIn(Out()) == plain_) << "not the plain files with key number 0";
}

// The real GK-2A recording: every image file is encrypted with index 112, for which no key
// is given. The files are those written without --keys, byte for byte, and the index is
// told once per image (4 images of 10 segments).
TEST_F(DecodeKeys, RealRecordingWithoutItsKeyIsKeptAsReceived) {
  const run_result before = Decode({"-o", (box_.out() / "plain").string(), kRealRecording.string()}, box_.root());
  ASSERT_EQ(before.exit_code, 0) << before.errors;
  WriteBytes(box_.root() / "keys113.bin", lritgen::KeyList({{113, kTestKey}}));
  const run_result other = Decode({"--keys", "keys113.bin", "--stats", "stats.json", "-o",
                                   Out().string(), kRealRecording.string()},
                                  box_.root());
  ASSERT_EQ(other.exit_code, 0) << other.errors;
  const auto files = FilesIn(Out());
  EXPECT_EQ(files.size(), 40u);
  EXPECT_TRUE(files == FilesIn(box_.out() / "plain")) << "not the files written without --keys";
  for (const run_result* run : {&before, &other}) {
    EXPECT_EQ(Count(run->errors, "encrypted with key index 112, for which no key was given"), 4u)
        << run->errors;
    EXPECT_EQ(Count(run->errors, "_01.lrit': encrypted with key index 112"), 4u) << run->errors;
    EXPECT_NE(run->errors.find("encrypted files: 0 decrypted, 40 without a key"), std::string::npos)
        << run->errors;
  }
  EXPECT_EQ(Stats()["total"]["files_no_key"], 40);
}

}  // namespace
}  // namespace lrit_test
