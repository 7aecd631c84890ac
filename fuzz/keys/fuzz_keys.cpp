// fuzz-keys: key files through ParseKeyFile, the step every program takes from a key
// file's bytes to its key set (LoadKeyFile reads the file and hands its bytes over).
//
// Input:
//   byte 0      bit 0 set: a station MAC is given (bytes 1-6); bit 1 set: a 550-byte key
//               file gets the right CRC written into its last two bytes, so that the key
//               message behind the CRC check is reached too
//   bytes 1-6   the station MAC
//   then        the key file's bytes
// Checks: a key set that parses holds keys; every index it holds is non-zero and was in
// the file (a key list's entries, a key message's 30 slots), and for a key list its key is
// the last entry's with that index (an index given two different keys is refused);
// DescribeKeys names the first index in one short line.
//   fuzz-keys fuzz/keys/corpus
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/crc.h"
#include "keys/keys.h"

namespace {

constexpr size_t kHeader = 7;
constexpr size_t kMessageCrcAt = lrit::KEY_MESSAGE_SIZE - 2;
constexpr size_t kMessageEntriesAt = 8;
constexpr size_t kMessageEntrySize = 18;
constexpr size_t kMessageEntries = 30;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz-keys: %s\n", what);
  std::abort();
}

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  std::optional<lrit::station_mac> mac;
  if ((data[0] & 1) != 0) {
    mac.emplace();
    std::memcpy(mac->data(), data + 1, mac->size());
  }
  // The file in a buffer of exactly its size, so that a read past it stops the run.
  std::vector<uint8_t> file(data + kHeader, data + size);
  if ((data[0] & 2) != 0 && file.size() == lrit::KEY_MESSAGE_SIZE) {
    const uint16_t crc = lrit::Crc16(file.data(), kMessageCrcAt);
    file[kMessageCrcAt] = static_cast<uint8_t>(crc >> 8);
    file[kMessageCrcAt + 1] = static_cast<uint8_t>(crc);
  }

  const lrit::Result<lrit::KeySet> keys = lrit::ParseKeyFile(file, mac);
  if (!keys.ok()) {
    if (keys.why().empty()) Fail("a failure without a reason");
    return 0;
  }
  const lrit::KeySet& set = keys.value();
  if (set.empty() || set.Indexes().size() != set.size()) Fail("a parsed key set without keys");

  const bool message = set.form == lrit::key_file_form::key_message;
  if (message && (file.size() != lrit::KEY_MESSAGE_SIZE || !mac)) {
    Fail("a key message from a file not of its size or without a MAC");
  }
  if (!message && file.size() != 2 + Be16(file.data()) * lrit::KEY_LIST_ENTRY_SIZE) {
    Fail("a key list whose size disagrees with its count");
  }
  // Which indexes the file names, and for a key list the key each last had.
  std::map<uint16_t, lrit::des_key> in_file;
  if (message) {
    for (size_t i = 0; i < kMessageEntries; ++i) {
      in_file[Be16(file.data() + kMessageEntriesAt + i * kMessageEntrySize)] = lrit::des_key{};
    }
  } else {
    for (size_t i = 0; i < Be16(file.data()); ++i) {
      const uint8_t* e = file.data() + 2 + i * lrit::KEY_LIST_ENTRY_SIZE;
      lrit::des_key key;
      std::memcpy(key.data(), e + 2, key.size());
      in_file[Be16(e)] = key;
    }
  }
  // The description names the first index and stays one short line however many keys
  // there are: runs of indexes, the rest counted.
  const std::string description = lrit::DescribeKeys(set);
  if (description.find(std::to_string(set.Indexes().front())) == std::string::npos) {
    Fail("the description leaves out the first index");
  }
  if (description.size() > 200) Fail("the description is longer than a line");
  for (uint16_t index : set.Indexes()) {
    if (index == 0) Fail("index 0 holds a key");
    if (in_file.count(index) == 0) Fail("a key for an index the file does not name");
    const lrit::des_key* key = set.Find(index);
    if (key == nullptr) Fail("an index listed without its key");
    if (!message && *key != in_file[index]) Fail("a key list's key changed");
  }
  if (set.Find(0) != nullptr || set.Find(0x10000) != nullptr) Fail("a key outside 1-65535");
  return 0;
}
