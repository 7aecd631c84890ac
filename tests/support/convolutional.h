// Coded test symbols for the channel decoder: the K=7, rate 1/2 convolutional code of
// CCSDS 131.0-B-3 section 3 written bit-serially from its diagram (a shift register and the
// generators' taps as the octal numbers read them, input first), apart from the decoder's
// own tables; BPSK with white Gaussian noise from a seeded engine; and the int8 soft
// symbols of coding/soft_symbols.h.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace lrit_test {

// Taps of G1 = 171 and G2 = 133 octal, from the input bit (delay 0) to delay 6.
inline constexpr uint8_t CONV_G1_TAPS[7] = {1, 1, 1, 1, 0, 0, 1};
inline constexpr uint8_t CONV_G2_TAPS[7] = {1, 0, 1, 1, 0, 1, 1};

// Two code bits (G1's, then G2's) per input bit. `before` are the 6 bits that entered the
// register before bits[0], oldest first (all zeros: the encoder starts in state 0).
inline std::vector<uint8_t> ConvolutionalEncode(std::span<const uint8_t> bits,
                                                std::span<const uint8_t> before = {}) {
  uint8_t reg[7] = {};  // reg[d]: the bit that entered d steps ago, once the next is in
  // Before the first shift the newest of `before` sits where the input will go.
  for (size_t k = 0; k < before.size() && k < 6; ++k) reg[k] = before[before.size() - 1 - k] & 1;
  std::vector<uint8_t> code;
  code.reserve(2 * bits.size());
  for (uint8_t bit : bits) {
    for (int d = 6; d > 0; --d) reg[d] = reg[d - 1];
    reg[0] = bit & 1;
    uint8_t c1 = 0, c2 = 0;
    for (int d = 0; d < 7; ++d) {
      c1 ^= CONV_G1_TAPS[d] & reg[d];
      c2 ^= CONV_G2_TAPS[d] & reg[d];
    }
    code.push_back(c1);
    code.push_back(c2);
  }
  return code;
}

// Uniformly random bits (0 or 1).
inline std::vector<uint8_t> RandomBits(size_t n, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::vector<uint8_t> bits(n);
  for (uint8_t& b : bits) b = static_cast<uint8_t>(engine() >> 63);
  return bits;
}

// Code bits as noiseless soft symbols: +magnitude for a 0, -magnitude for a 1.
inline std::vector<int8_t> CleanSymbols(std::span<const uint8_t> code, int8_t magnitude = 100) {
  std::vector<int8_t> s(code.size());
  for (size_t i = 0; i < code.size(); ++i)
    s[i] = static_cast<int8_t>(code[i] != 0 ? -magnitude : magnitude);
  return s;
}

// Code bits sent as BPSK (+1 for a 0) through white Gaussian noise at `esn0_db` per coded
// symbol, quantised as an ideal demodulator's 8-bit output: `scale` per unit amplitude,
// rounded and clipped to +-127 (never -128, so that both signs weigh alike).
inline std::vector<int8_t> NoisySymbols(std::span<const uint8_t> code, double esn0_db,
                                        uint64_t seed, double scale = 32.0) {
  const double sigma = std::sqrt(1.0 / (2.0 * std::pow(10.0, esn0_db / 10.0)));
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> noise(0.0, sigma);
  std::vector<int8_t> s(code.size());
  for (size_t i = 0; i < code.size(); ++i) {
    const double x = (code[i] != 0 ? -1.0 : 1.0) + noise(engine);
    s[i] = static_cast<int8_t>(std::clamp(std::lround(x * scale), -127L, 127L));
  }
  return s;
}

}  // namespace lrit_test
