#include "coding/randomizer.h"

#include <array>

namespace lrit::coding {
namespace {

// Bit a(n+8) = a(n+7) ^ a(n+5) ^ a(n+3) ^ a(n), a(0..7) = 1, taken eight bits a byte, the
// first bit the most significant.
constexpr std::array<uint8_t, RANDOMIZER_PERIOD> BuildSequence() {
  std::array<uint8_t, RANDOMIZER_PERIOD> table{};
  uint8_t bits[RANDOMIZER_PERIOD * 8] = {};
  for (size_t n = 0; n < 8; ++n) bits[n] = 1;
  for (size_t n = 8; n < RANDOMIZER_PERIOD * 8; ++n)
    bits[n] = bits[n - 1] ^ bits[n - 3] ^ bits[n - 5] ^ bits[n - 8];
  for (size_t i = 0; i < RANDOMIZER_PERIOD; ++i) {
    uint8_t byte = 0;
    for (size_t b = 0; b < 8; ++b) byte = static_cast<uint8_t>(byte << 1 | bits[8 * i + b]);
    table[i] = byte;
  }
  return table;
}

constexpr std::array<uint8_t, RANDOMIZER_PERIOD> kSequence = BuildSequence();

}  // namespace

void Derandomize(std::span<uint8_t> bytes) {
  size_t at = 0;
  for (uint8_t& b : bytes) {
    b ^= kSequence[at];
    if (++at == RANDOMIZER_PERIOD) at = 0;
  }
}

uint8_t RandomizerByte(size_t index) { return kSequence[index % RANDOMIZER_PERIOD]; }

}  // namespace lrit::coding
