#include <nettle/des.h>

#include "keys/des.h"

namespace lrit {

const bool DECRYPTION_SUPPORT = true;

namespace {

class NettleDes final : public DesDecryptor {
 public:
  explicit NettleDes(const des_key& key) {
    // des_set_key returns 0 for the 16 weak and semi-weak keys but sets the schedule up
    // all the same; such a key still decrypts what was encrypted with it. The lowest bit
    // of each key byte (parity) takes no part in DES.
    (void)des_set_key(&ctx_, key.data());
  }
  ~NettleDes() override { ctx_ = {}; }
  void Decrypt(uint8_t* data, size_t blocks) const override {
    des_decrypt(&ctx_, blocks * DES_BLOCK_SIZE, data, data);
  }

 private:
  des_ctx ctx_{};
};

static_assert(DES_BLOCK == DES_BLOCK_SIZE);

}  // namespace

std::unique_ptr<DesDecryptor> DesDecryptor::Make(const des_key& key) {
  return std::make_unique<NettleDes>(key);
}

}  // namespace lrit
