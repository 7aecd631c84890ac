// Station key files: the decrypted key list and KMA's key message (made by the generator
// through nettle) give the same keys, recognised by size and CRC; anything else is refused
// with a reason and no key bytes in it: an index given two keys, and names that are no
// regular file (a real FIFO among them, which must not hold the reading up).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>

#include "devtools/lritgen/lritgen.h"
#include "tests/support/gk2a_keys.h"
#include "keys/des.h"
#include "keys/keys.h"
#include "tests/support/output_sandbox.h"

namespace {

using lritgen::Bytes;

const lritgen::DesKey& kKey112 = lrit_test::kTestKey;
const lritgen::DesKey& kKey113 = lrit_test::kOtherTestKey;
const lrit::station_mac kMac = lrit_test::kTestMac;

// Whether `keys` decrypt, for `index`, what the generator encrypted with `key`.
bool Decrypts(const lrit::KeySet& keys, uint32_t index, const lritgen::DesKey& key) {
  const lrit::des_key* found = keys.Find(index);
  if (found == nullptr) return false;
  // A file of 16 header bytes and two blocks of data, encrypted by the generator.
  Bytes file = lritgen::LritFile(0, {}, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  const Bytes plain = file;
  lritgen::EncryptDataField(file, key);
  if (file == plain) return false;
  EXPECT_TRUE(lrit::DecryptWholeBlocks(*found, std::span<uint8_t>(file).subspan(16)));
  return file == plain;
}

TEST(KeyFile, BothFormsGiveTheSameKeys) {
  const std::vector<lritgen::KeyEntry> entries = {{112, kKey112}, {113, kKey113}};
  const struct {
    const char* form;                // input: which file
    Bytes bytes;                     // input
    std::optional<lrit::station_mac> mac;  // input: --key-mac
    lrit::key_file_form expected;    // expected form
  } cases[] = {
      {"key list", lritgen::KeyList(entries), std::nullopt, lrit::key_file_form::key_list},
      {"key list, MAC not needed", lritgen::KeyList(entries), kMac, lrit::key_file_form::key_list},
      {"key message", lritgen::KeyMessage(entries, kMac), kMac, lrit::key_file_form::key_message},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    lrit::Result<lrit::KeySet> keys = lrit::ParseKeyFile(c.bytes, c.mac);
    ASSERT_TRUE(keys.ok()) << keys.why();
    EXPECT_EQ(keys.value().form, c.expected);
    EXPECT_EQ(keys.value().Indexes(), (std::vector<uint16_t>{112, 113}));
    EXPECT_TRUE(Decrypts(keys.value(), 112, kKey112));
    EXPECT_TRUE(Decrypts(keys.value(), 113, kKey113));
    EXPECT_EQ(keys.value().Find(0), nullptr) << "index 0 means not encrypted";
    EXPECT_EQ(keys.value().Find(114), nullptr);
    EXPECT_EQ(keys.value().Find(0x10070), nullptr) << "a key number beyond 16 bits has no key";
  }
}

TEST(KeyFile, KeyMessageWithAnotherMacGivesOtherKeys) {
  const Bytes message = lritgen::KeyMessage({{112, kKey112}}, kMac);
  lrit::station_mac other = kMac;
  other[5] ^= 0x02;  // not bit 0: DES takes no key byte's lowest bit (parity)
  lrit::Result<lrit::KeySet> keys = lrit::ParseKeyFile(message, other);
  ASSERT_TRUE(keys.ok()) << "nothing in the message tells a wrong MAC: " << keys.why();
  EXPECT_FALSE(Decrypts(keys.value(), 112, kKey112));
}

TEST(KeyFile, OtherFilesAreRefusedWithAReason) {
  const Bytes list = lritgen::KeyList({{112, kKey112}});
  Bytes bad_crc = lritgen::KeyMessage({{112, kKey112}}, kMac);
  bad_crc[20] ^= 0x40;
  Bytes long_list = list;
  long_list.push_back(0);
  const struct {
    const char* what;        // input: the file
    Bytes bytes;             // input
    bool mac;                // input: --key-mac given
    const char* reason;      // expected: part of the reason
  } cases[] = {
      {"empty", {}, false, "0 bytes"},
      {"one byte", {0}, false, "1 bytes"},
      {"list one byte too long", long_list, false, "neither a key list"},
      {"list one byte short", Bytes(list.begin(), list.end() - 1), false, "neither a key list"},
      {"list of no key", {0, 0}, false, "holds no key"},
      {"list of index 0 only", lritgen::KeyList({{0, kKey112}}), false, "holds no key"},
      {"message with a bad CRC", bad_crc, true, "CRC is wrong"},
      {"message without --key-mac", lritgen::KeyMessage({{112, kKey112}}, kMac), false, "--key-mac"},
      {"message of index 0 only", lritgen::KeyMessage({}, kMac), true, "holds no key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lrit::Result<lrit::KeySet> keys =
        lrit::ParseKeyFile(c.bytes, c.mac ? std::optional(kMac) : std::nullopt);
    ASSERT_FALSE(keys.ok());
    EXPECT_NE(keys.why().find(c.reason), std::string::npos) << keys.why();
  }
}

TEST(KeyFile, MacAddressForms) {
  const struct {
    const char* text;  // input
    bool ok;           // expected
  } cases[] = {
      {"001F2904C905", true},
      {"001f2904c905", true},
      {"00:1F:29:04:C9:05", true},
      {"00-1f-29-04-c9-05", true},
      {"00:1F-29:04:C9:05", false},  // separators mixed
      {"00:1F29:04:C9:05", false},   // one missing
      {"001F2904C9", false},         // too short
      {"001F2904C90500", false},     // too long
      {"001F2904C90G", false},       // not hex
      {"00:1F:29:04:C9:05:", false}, // trailing separator
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const lrit::Result<lrit::station_mac> mac = lrit::ParseStationMac(c.text);
    EXPECT_EQ(mac.ok(), c.ok) << mac.why();
    if (mac.ok()) {
      EXPECT_EQ(mac.value(), kMac);
    }
  }
}

// The key's bytes as text in any way a message might show them.
bool ShowsKey(const std::string& text, const lritgen::DesKey& key) {
  std::string upper, lower;
  char b[4];
  for (uint8_t byte : key) {
    std::snprintf(b, sizeof b, "%02X", byte);
    upper += b;
    std::snprintf(b, sizeof b, "%02x", byte);
    lower += b;
  }
  const std::string raw(key.begin(), key.end());
  return text.find(upper) != std::string::npos || text.find(lower) != std::string::npos ||
         text.find(raw) != std::string::npos;
}

// An index given twice: the same key again is one key; two different keys cannot both be
// right, so the file is refused, the index named and neither key shown.
TEST(KeyFile, IndexGivenTwice) {
  const struct {
    const char* what;                      // input: the file
    Bytes bytes;                           // input
    bool ok;                               // expected
    std::vector<uint16_t> indexes;         // expected when ok
  } cases[] = {
      {"list, same key twice", lritgen::KeyList({{112, kKey112}, {113, kKey113}, {112, kKey112}}),
       true, {112, 113}},
      {"list, different keys", lritgen::KeyList({{112, kKey112}, {113, kKey113}, {112, kKey113}}),
       false, {}},
      {"message, same key twice", lritgen::KeyMessage({{112, kKey112}, {112, kKey112}}, kMac),
       true, {112}},
      {"message, different keys", lritgen::KeyMessage({{112, kKey112}, {112, kKey113}}, kMac),
       false, {}},
      {"list, index 0 twice (no key)", lritgen::KeyList({{0, kKey112}, {0, kKey113}, {112, kKey112}}),
       true, {112}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const lrit::Result<lrit::KeySet> keys = lrit::ParseKeyFile(c.bytes, kMac);
    ASSERT_EQ(keys.ok(), c.ok) << (keys.ok() ? "" : keys.why());
    if (c.ok) {
      EXPECT_EQ(keys.value().Indexes(), c.indexes);
      EXPECT_TRUE(Decrypts(keys.value(), 112, kKey112));
    } else {
      EXPECT_NE(keys.why().find("index 112 is given twice with different keys"), std::string::npos)
          << keys.why();
      EXPECT_FALSE(ShowsKey(keys.why(), kKey112)) << keys.why();
      EXPECT_FALSE(ShowsKey(keys.why(), kKey113)) << keys.why();
    }
  }
}

// --keys naming what is no regular file is refused at once. A FIFO with no writer would
// hold an ordinary open for ever: the load runs on its own thread, and should it still be
// waiting after a generous guard, a writer opened here lets it go so that the test ends.
TEST(KeyFile, NamesOfNoRegularFileAreRefusedAtOnce) {
  const lrit_test::output_sandbox box("lrit-keys-names");
  const std::filesystem::path fifo = box.root() / "keys.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path folder = box.root() / "keys.d";
  std::filesystem::create_directory(folder);
  const std::filesystem::path huge = box.root() / "huge.bin";
  std::ofstream(huge, std::ios::binary) << std::string(2 + 65536 * 10 + 1, '\0');
  const struct {
    std::string path;    // input: --keys
    const char* reason;  // expected: part of the reason
  } cases[] = {
      {fifo.string(), "is a FIFO, not a key file"},
      {folder.string(), "is a directory, not a key file"},
      {"/dev/null", "is a device, not a key file"},
      {(box.root() / "absent.bin").string(), "cannot be read (No such file or directory)"},
      {huge.string(), "far too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::future<lrit::Result<lrit::KeySet>> load = std::async(
        std::launch::async, [&c] { return lrit::KeysFromOptions(c.path.c_str(), nullptr); });
    if (load.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) close(writer);
      ADD_FAILURE() << "still waiting on " << c.path;
    }
    const lrit::Result<lrit::KeySet> keys = load.get();
    ASSERT_FALSE(keys.ok());
    EXPECT_EQ(keys.why().find("--keys '" + c.path + "': "), 0u) << keys.why();
    EXPECT_NE(keys.why().find(c.reason), std::string::npos) << keys.why();
  }
}

// Keys made directly (a KeySet of these indexes) for the description table.
lrit::KeySet KeysAt(const std::vector<uint16_t>& indexes) {
  lrit::KeySet keys;
  for (uint16_t i : indexes) keys.Add(i, {1, 2, 3, 4, 5, 6, 7, 8});
  return keys;
}

std::vector<uint16_t> Every(uint16_t from, uint16_t step, size_t count) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i < count; ++i) out.push_back(static_cast<uint16_t>(from + i * step));
  return out;
}

TEST(KeyFile, DescriptionNamesIndexesNotKeys) {
  lrit::Result<lrit::KeySet> keys = lrit::ParseKeyFile(lritgen::KeyList({{112, kKey112}}), {});
  ASSERT_TRUE(keys.ok());
  EXPECT_EQ(lrit::DescribeKeys(keys.value()), "1 key (index 112) from the key list");
  const struct {
    std::vector<uint16_t> indexes;  // input
    const char* expected;
  } cases[] = {
      {{7, 112}, "2 keys (indexes 7, 112) from the key list"},
      {{112, 113}, "2 keys (indexes 112, 113) from the key list"},
      {{7, 112, 113, 114, 200}, "5 keys (indexes 7, 112-114, 200) from the key list"},
      {Every(1, 2, 8), "8 keys (indexes 1, 3, 5, 7, 9, 11, 13, 15) from the key list"},
      {Every(1, 2, 20), "20 keys (indexes 1, 3, 5, 7, 9, 11, 13, 15, ... and 12 more) from the key list"},
      {Every(1, 1, 65535), "65535 keys (indexes 1-65535) from the key list"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lrit::DescribeKeys(KeysAt(c.indexes)), c.expected);
  }
}

// A key list of every index, and one of every other index (no runs to shorten): the
// description stays one short line.
TEST(KeyFile, LargestKeyFilesAreDescribedInAShortLine) {
  for (const uint16_t step : {1, 2, 7}) {
    SCOPED_TRACE(step);
    std::vector<lritgen::KeyEntry> entries;
    for (uint32_t i = 1; i <= 65535; i += step) {
      lritgen::DesKey key = kKey112;
      key[0] = static_cast<uint8_t>(i);
      entries.push_back({static_cast<uint16_t>(i), key});
    }
    const lrit::Result<lrit::KeySet> keys = lrit::ParseKeyFile(lritgen::KeyList(entries), {});
    ASSERT_TRUE(keys.ok()) << keys.why();
    ASSERT_EQ(keys.value().size(), entries.size());
    const std::string line = lrit::DescribeKeys(keys.value());
    EXPECT_LT(line.size(), 120u) << line;
    EXPECT_EQ(line.find(std::to_string(entries.size()) + " keys (indexes 1"), 0u) << line;
  }
}

}  // namespace
