// The convolutional code of CCSDS 131.0-B-3 section 3: constraint length 7, rate 1/2,
// generators G1 = 171 and G2 = 133 (octal), G1's symbol sent first, neither inverted.
#pragma once

#include <bit>
#include <cstdint>
#include <utility>

namespace lrit::coding {

inline constexpr unsigned CONVOLUTIONAL_G1 = 0171;
inline constexpr unsigned CONVOLUTIONAL_G2 = 0133;

class ConvolutionalEncoder {
 public:
  // The two code bits of the next input bit. The register holds the input bit in its top
  // (seventh) bit and the six before it below, the oldest lowest, as the generators'
  // octal digits read from the left.
  std::pair<uint8_t, uint8_t> Encode(uint8_t bit) {
    const unsigned reg = (static_cast<unsigned>(bit & 1) << 6) | history_;
    history_ = reg >> 1;
    return {static_cast<uint8_t>(std::popcount(reg & CONVOLUTIONAL_G1) & 1),
            static_cast<uint8_t>(std::popcount(reg & CONVOLUTIONAL_G2) & 1)};
  }
  // The six bits before the next one, the latest in the top bit.
  unsigned History() const { return history_; }
  void SetHistory(unsigned history) { history_ = history & 0x3F; }

 private:
  unsigned history_ = 0;
};

}  // namespace lrit::coding
