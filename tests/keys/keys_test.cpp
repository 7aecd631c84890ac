// Station key files: the decrypted key list and KMA's key message (made by the generator
// through nettle) give the same keys, recognised by size and CRC; anything else is refused
// with a reason and no key bytes in it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "devtools/lritgen/lritgen.h"
#include "tests/support/gk2a_keys.h"
#include "keys/des.h"
#include "keys/keys.h"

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

TEST(KeyFile, DescriptionNamesIndexesNotKeys) {
  lrit::Result<lrit::KeySet> keys = lrit::ParseKeyFile(lritgen::KeyList({{112, kKey112}}), {});
  ASSERT_TRUE(keys.ok());
  EXPECT_EQ(lrit::DescribeKeys(keys.value()), "1 key (index 112) from the key list");
}

}  // namespace
