/*
 * The build without a cipher: Make gives null, which callers must check.
 */
#include "keys/des.h"

namespace lrit {

const bool DECRYPTION_SUPPORT = false;

std::unique_ptr<DesDecryptor> DesDecryptor::Make(const des_key&) { return nullptr; }

}  // namespace lrit
