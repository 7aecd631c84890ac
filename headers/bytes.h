// Fields as the downlink lays them out, defined once: big-endian integers (every LRIT
// header field and CCSDS header is sent most significant byte first) and the width in
// which a decompressed sample is stored.
#pragma once

#include <cstdint>

namespace lrit {

// The big-endian 16-, 32- and 64-bit values at p. The caller makes sure the bytes are there.
inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t Be32(const uint8_t* p) { return uint32_t{Be16(p)} << 16 | Be16(p + 2); }
inline uint64_t Be64(const uint8_t* p) { return uint64_t{Be32(p)} << 32 | Be32(p + 4); }

// Bytes each sample takes once the Rice decoder has stored it: whole bytes, so that no
// sample of a 10- or 12-bit image is split, 1 up to 8 bits, 2 up to 16 and 4 above.
constexpr int BytesPerSample(int bits_per_pixel) {
  return bits_per_pixel > 16 ? 4 : bits_per_pixel > 8 ? 2 : 1;
}

}  // namespace lrit
