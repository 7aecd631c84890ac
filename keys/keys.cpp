/*
 * Turns the --keys and --key-mac options into a set of DES keys by index, and decrypts data with a
 * key from it. KeysFromOptions parses the MAC address, LoadKeyFile reads the file, and
 * ParseKeyFile tells by size whether it is a plain key list or a key message whose keys must first
 * be decrypted with the MAC. Both parsers fill the set through AddOnce, so index 0 is left out and
 * conflicting keys refuse the whole file. Readers then look a key up with Find and hand it to
 * DecryptWholeBlocks.
 */
#include "keys/keys.h"

#include <algorithm>
#include <memory>

#include "common/crc.h"
#include "common/disk.h"
#include "keys/des.h"

namespace lrit {
namespace {

// The key message as KMA sends it: application time, 30 entries, CRC.
constexpr size_t kMessageTimeSize = 8;
constexpr size_t kMessageEntries = 30;
constexpr size_t kMessageEntrySize = 2 + 16;  // index, encrypted key
// 8 + 30 x 18 = 548: the CRC takes bytes 548 and 549, which makes the 550 bytes asserted below.
constexpr size_t kMessageCrcAt = kMessageTimeSize + kMessageEntries * kMessageEntrySize;
static_assert(kMessageCrcAt + 2 == KEY_MESSAGE_SIZE);

// Runs of indexes DescribeKeys lists before it counts the rest.
constexpr size_t kDescribedRuns = 8;

// Largest key file read: a key list of every 16-bit index.
constexpr size_t kMaxKeyFile = 2 + 65536 * KEY_LIST_ENTRY_SIZE;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two different keys for one index: which one the files were encrypted with cannot be
// told, and taking either would write garbage for the other's files. Named by index only.
Status Twice(uint16_t index) {
  return Status::Failed("index " + std::to_string(index) +
                        " is given twice with different keys; which one is meant cannot be told");
}

// Needs at least the two count bytes, which ParseKeyFile checks before it calls. The size must
// match the count exactly: a count of 3 asks for 2 + 3 x 10 = 32 bytes, so the loop below cannot
// run past the end.
Result<KeySet> ParseKeyList(std::span<const uint8_t> bytes) {
  const size_t count = Be16(bytes.data());
  if (bytes.size() != 2 + count * KEY_LIST_ENTRY_SIZE) {
    return Status::Failed("not a key file: " + std::to_string(bytes.size()) +
                          " bytes, neither a key list (its count says " + std::to_string(count) +
                          " keys, " + std::to_string(2 + count * KEY_LIST_ENTRY_SIZE) +
                          " bytes) nor a key message (" + std::to_string(KEY_MESSAGE_SIZE) +
                          " bytes)");
  }
  KeySet keys;
  keys.form = key_file_form::key_list;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = bytes.data() + 2 + i * KEY_LIST_ENTRY_SIZE;
    des_key key;
    std::copy(e + 2, e + KEY_LIST_ENTRY_SIZE, key.begin());
    const bool added = keys.AddOnce(Be16(e), key);
    key.fill(0);
    if (!added) return Twice(Be16(e));
  }
  // Reached with a count of 0, which passes the size check with 2 bytes, or when every entry has
  // index 0.
  if (keys.empty()) return Status::Failed("the key list holds no key");
  return keys;
}

Result<KeySet> ParseKeyMessage(std::span<const uint8_t> bytes,
                               const std::optional<station_mac>& mac) {
  if (!mac) {
    return Status::Failed(
        "this is a key message as KMA sends it: its keys are encrypted with the station's "
        "MAC address; give it with --key-mac");
  }
  // The key-encryption key: the MAC's 6 bytes and two zero bytes.
  des_key kek{};
  std::copy(mac->begin(), mac->end(), kek.begin());
  const std::unique_ptr<DesDecryptor> des = DesDecryptor::Make(kek);
  kek.fill(0);
  if (des == nullptr) return Status::Failed("decryption was not built into this program");
  KeySet keys;
  keys.form = key_file_form::key_message;
  for (size_t i = 0; i < kMessageEntries; ++i) {
    const uint8_t* e = bytes.data() + kMessageTimeSize + i * kMessageEntrySize;
    // Each entry carries two encrypted DES blocks; both are decrypted, but only the first 8 bytes
    // become the key.
    std::array<uint8_t, 16> plain;
    std::copy(e + 2, e + kMessageEntrySize, plain.begin());
    des->Decrypt(plain.data(), plain.size() / DES_BLOCK);
    des_key key;
    std::copy(plain.begin(), plain.begin() + key.size(), key.begin());
    plain.fill(0);
    // Unused slots with index 0 come through here as well; AddOnce returns true for them without
    // storing anything.
    const bool added = keys.AddOnce(Be16(e), key);
    key.fill(0);
    if (!added) return Twice(Be16(e));
  }
  if (keys.empty()) return Status::Failed("the key message holds no key (every index is 0)");
  return keys;
}

}  // namespace

// The index is checked at 32 bits before it is narrowed; otherwise 65537 would find the key of
// index 1. The pointer leads into the set's own storage, so the set must outlive its use.
const des_key* KeySet::Find(uint32_t index) const {
  if (index == 0 || index > 0xFFFF) return nullptr;
  const auto at = keys_.find(static_cast<uint16_t>(index));
  return at == keys_.end() ? nullptr : &at->second;
}

// Index 0 stands for "not encrypted": an entry for it (an unused slot of a key message)
// is no key.
void KeySet::Add(uint16_t index, const des_key& key) {
  if (index != 0) keys_[index] = key;
}

// False only when the index already has a different key; the first one then stays. The same key
// given again is harmless, and so is index 0.
bool KeySet::AddOnce(uint16_t index, const des_key& key) {
  if (index == 0) return true;
  const auto [at, added] = keys_.try_emplace(index, key);
  return added || at->second == key;
}

std::vector<uint16_t> KeySet::Indexes() const {
  std::vector<uint16_t> out;
  for (const auto& entry : keys_) out.push_back(entry.first);
  return out;
}

Result<station_mac> ParseStationMac(std::string_view text) {
  const auto bad = [&] {
    return Status::Failed("--key-mac '" + std::string(text) +
                          "': give the station's MAC address as 12 hex digits, such as "
                          "001F2904C905 or 00:1F:29:04:C9:05");
  };
  station_mac mac{};
  size_t at = 0;
  char separator = 0;
  for (size_t i = 0; i < mac.size(); ++i) {
    // The first gap decides the style: a separator there must be repeated in every later gap, and
    // none there means none later. So 00:1F-29 fails at the dash, and 001F:29 at the colon, since
    // separator is still 0.
    if (i > 0 && at < text.size() && (text[at] == ':' || text[at] == '-')) {
      if (i == 1) separator = text[at];
      if (text[at] != separator) return bad();
      ++at;
    } else if (i > 0 && separator != 0) {
      return bad();
    }
    // Two characters must remain before either is read, so a short text is refused rather than
    // read past its end.
    if (at + 2 > text.size()) return bad();
    const int high = HexDigit(text[at]);
    const int low = HexDigit(text[at + 1]);
    if (high < 0 || low < 0) return bad();
    mac[i] = static_cast<uint8_t>(high << 4 | low);
    at += 2;
  }
  // Anything left after the sixth byte, such as a 13th digit, makes the address invalid.
  if (at != text.size()) return bad();
  return mac;
}

Result<KeySet> ParseKeyFile(std::span<const uint8_t> bytes, const std::optional<station_mac>& mac) {
  // A key list is 2 + 10n bytes and never 550: the size alone tells the forms apart, and
  // the CRC confirms a message.
  if (bytes.size() == KEY_MESSAGE_SIZE) {
    // The CRC covers all 548 bytes before it and is checked before the MAC is asked for, so a
    // damaged message is reported as such even without --key-mac.
    const uint16_t stored = Be16(bytes.data() + kMessageCrcAt);
    if (Crc16(bytes.data(), kMessageCrcAt) != stored) {
      return Status::Failed("not a key file: " + std::to_string(KEY_MESSAGE_SIZE) +
                            " bytes like a key message, but its CRC is wrong");
    }
    return ParseKeyMessage(bytes, mac);
  }
  if (bytes.size() < 2) {
    return Status::Failed("not a key file: " + std::to_string(bytes.size()) + " bytes");
  }
  return ParseKeyList(bytes);
}

Result<KeySet> LoadKeyFile(const std::string& path, const std::optional<station_mac>& mac) {
  const std::string name = "--keys '" + path + "': ";
  std::vector<uint8_t> bytes;
  const disk::ReadOutcome read = disk::ReadRegularFile(path, kMaxKeyFile, bytes);
  switch (read.result) {
    case disk::Read::ok:
      break;
    case disk::Read::cannot_open:
    case disk::Read::failed:
      return Status::Failed(name + "cannot be read (" + disk::ErrorText(read.error) + ")");
    case disk::Read::not_a_file:
      return Status::Failed(name + "is " + read.what + ", not a key file");
    case disk::Read::too_large:
      return Status::Failed(name + "not a key file: far too large");
  }
  // Parse errors come back without the path; it is put in front of them below.
  Result<KeySet> keys = ParseKeyFile(bytes, mac);
  std::fill(bytes.begin(), bytes.end(), 0);
  if (!keys.ok()) return Status::Failed(name + keys.why());
  return keys;
}

Result<KeySet> KeysFromOptions(const char* keys_path, const char* mac_text) {
  if (keys_path == nullptr) {
    if (mac_text != nullptr) return Status::Failed("--key-mac needs --keys");
    // Without --keys the set is empty, not an error; OpenImageFile words its reason for an
    // encrypted file accordingly.
    return KeySet{};
  }
  // Checked before the file is opened, and for key lists too: they can be parsed without a cipher,
  // but their keys could decrypt nothing.
  if (!DECRYPTION_SUPPORT) {
    return Status::Failed("--keys: decryption was not built into this program (it needs "
                          "nettle: install nettle-dev and rebuild)");
  }
  std::optional<station_mac> mac;
  if (mac_text != nullptr) {
    Result<station_mac> parsed = ParseStationMac(mac_text);
    if (!parsed.ok()) return Status::Failed(parsed.why());
    mac = parsed.value();
  }
  return LoadKeyFile(keys_path, mac);
}

bool DecryptWholeBlocks(const des_key& key, std::span<uint8_t> data) {
  const std::unique_ptr<DesDecryptor> des = DesDecryptor::Make(key);
  if (des == nullptr) return false;
  // The division drops the remainder: 20 bytes give 2 blocks, and the last 4 bytes stay as they
  // are. Because blocks are independent, OpenImageFile can decrypt just the first 8 bytes to test
  // a key.
  des->Decrypt(data.data(), data.size() / DES_BLOCK);
  return true;
}

// Indexes 1, 2, 3, 7, 8 and 12 from a list give "6 keys (indexes 1-3, 7, 8, 12) from the key
// list".
std::string DescribeKeys(const KeySet& keys) {
  const std::vector<uint16_t> indexes = keys.Indexes();
  std::string text = std::to_string(indexes.size()) + (indexes.size() == 1 ? " key" : " keys");
  // Runs of consecutive indexes as "a-b"; past kDescribedRuns runs the rest is counted,
  // so that a list of thousands of keys stays one short line.
  std::string list;
  size_t runs = 0, listed = 0;
  for (size_t i = 0; i < indexes.size();) {
    // Runs are found only between neighbours, so this relies on Indexes giving ascending order.
    // The + 1 is done in int and does not wrap at 65535.
    size_t end = i;
    while (end + 1 < indexes.size() && indexes[end + 1] == indexes[end] + 1) ++end;
    // Tested only while an index is still waiting, so exactly eight runs end without a remainder
    // note. The remainder counts indexes, not runs.
    if (runs == kDescribedRuns) {
      list += ", ... and " + std::to_string(indexes.size() - listed) + " more";
      break;
    }
    list += (list.empty() ? "" : ", ") + std::to_string(indexes[i]);
    // A run of two is written as a pair, "7, 8"; the dash starts at three.
    if (end > i) list += (end == i + 1 ? ", " : "-") + std::to_string(indexes[end]);
    listed += end - i + 1;
    ++runs;
    i = end + 1;
  }
  text += (indexes.size() == 1 ? " (index " : " (indexes ") + list + ")";
  text += keys.form == key_file_form::key_message ? " from the key message"
                                                    : " from the key list";
  return text;
}

}  // namespace lrit
