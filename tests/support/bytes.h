// Byte-string helpers for building test input: joining pieces and filler content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace lrit_test {

using Bytes = std::vector<uint8_t>;

// The parts one after the other.
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// n bytes that do not repeat within a packet and differ for each seed, so that a byte
// written at the wrong place or taken from the wrong file shows.
inline Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
  return b;
}

}  // namespace lrit_test
