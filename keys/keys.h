// The station's GK-2A decryption keys: the key files KMA's users hold, read into a set
// that file output, lrit-image and lrit-info look keys up in by index.
//
// GK-2A sends its image data DES-encrypted (ECB, 8-byte blocks); a file's key header
// (LRIT header type 7) names the key by index. A station gets its keys in one of two
// forms, told apart by size and CRC:
//   - the decrypted key list (xrit-rx's EncryptionKeyMessage.bin): a big-endian 16-bit
//     count, then that many 10-byte entries (16-bit index, 8-byte DES key);
//   - the key message as KMA sends it, 550 bytes: an 8-byte application time, 30
//     entries of a 16-bit index and 16 bytes (the key encrypted with DES-ECB under the
//     station's 6-byte MAC address followed by two zero bytes; the key is the first 8
//     bytes of the decrypted 16), then the packets' CRC-16/CCITT-FALSE over the first
//     548 bytes, big-endian.
// Nothing prints key bytes: messages name key indexes only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace lrit {

using des_key = std::array<uint8_t, 8>;
using station_mac = std::array<uint8_t, 6>;

enum class key_file_form {
  key_list,     // the decrypted key list
  key_message,  // the key message as KMA sends it, decrypted with the station's MAC
};

class KeySet {
 public:
  KeySet() = default;
  // The key for `index`, or null. Index 0 means "not encrypted" and never has one.
  const des_key* Find(uint32_t index) const;
  void Add(uint16_t index, const des_key& key);
  // Add, unless another key is held for `index`: then false, the set unchanged. The same
  // key again is no conflict (a key list may repeat an entry).
  bool AddOnce(uint16_t index, const des_key& key);
  bool empty() const { return keys_.empty(); }
  size_t size() const { return keys_.size(); }
  // The indexes held, in order (no key bytes).
  std::vector<uint16_t> Indexes() const;
  key_file_form form = key_file_form::key_list;  // where the keys came from

 private:
  std::map<uint16_t, des_key> keys_;
};

// Sizes of the two forms.
constexpr size_t KEY_LIST_ENTRY_SIZE = 10;
constexpr size_t KEY_MESSAGE_SIZE = 550;

// "001F2904C905", "00:1F:29:04:C9:05" or "00-1f-29-04-c9-05": 12 hex digits, with or
// without one kind of separator between every pair.
Result<station_mac> ParseStationMac(std::string_view text);

// The keys in a key file's bytes, of either form (a key message needs `mac`). Fails,
// saying why in words for the user, for any other size, a bad CRC, a key list whose count
// disagrees with its size or that holds no key, an index given two different keys (named
// by index only), and a key message without a MAC.
Result<KeySet> ParseKeyFile(std::span<const uint8_t> bytes, const std::optional<station_mac>& mac);

// ParseKeyFile of the file at `path`, which must be a regular file: a FIFO, a device or
// a directory is refused at once, without waiting on it. The failure names the file.
Result<KeySet> LoadKeyFile(const std::string& path, const std::optional<station_mac>& mac);

// The command-line options' step: --keys FILE with the text of --key-mac (null: none).
// The failure is one line for the user, to end the program with exit status 2.
Result<KeySet> KeysFromOptions(const char* keys_path, const char* mac_text);

// A short description for the user: "3 keys (indexes 112, 113, 120) from the key message";
// runs of consecutive indexes shortened ("7, 112-115"), and past a few runs the rest
// counted ("... and 60000 more"), so that it stays one short line for any key file.
std::string DescribeKeys(const KeySet& keys);

}  // namespace lrit
