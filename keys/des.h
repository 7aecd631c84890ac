// DES-ECB decryption (FIPS 46-3) through a well-kept library, chosen in the build: nettle where
// it is available, nothing in builds without it (the Windows cross build), where
// DECRYPTION_SUPPORT is false and no cipher can be made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "keys/keys.h"

namespace lrit {

// Whether this build can decrypt.
extern const bool DECRYPTION_SUPPORT;

class DesDecryptor {
 public:
  // Null when the build has no DES.
  static std::unique_ptr<DesDecryptor> Make(const des_key& key);
  virtual ~DesDecryptor() = default;
  // Decrypts `blocks` 8-byte blocks in place, each on its own (ECB).
  virtual void Decrypt(uint8_t* data, size_t blocks) const = 0;
};

constexpr size_t DES_BLOCK = 8;

// Decrypts the whole blocks of `data` in place; a trailing partial block stays as it is.
// False, leaving `data` as it is, when the build has no DES.
bool DecryptWholeBlocks(const des_key& key, std::span<uint8_t> data);

}  // namespace lrit
