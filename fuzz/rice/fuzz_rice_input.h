// How fuzz-rice reads its parameters from the first bytes of an input, shared with the
// seed corpus generator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz_rice {

constexpr size_t kHeaderBytes = 6;

struct Parameters {
  int32_t flags;
  int32_t bitsPerPixel;
  int32_t pixelsPerBlock;
  int32_t pixelsPerLine;
  int32_t linesPerPacket;
};

// Mostly values a header could carry, now and then anything at all:
//   byte 0      the flags word
//   byte 1      below 224: n = 1 + b % 32; else b - 240 (-16 .. 15, zero and negatives)
//   byte 2      below 128: J = 8, 16, 32, 64; below 224: any even J up to 64;
//               else b - 240 (odd, zero, negative)
//   bytes 3, 4  pixels per line, big-endian, cut to 0 .. 2047 unless byte 5 bit 5 is set
//   byte 5      bits 0-4 lines per packet; bit 5 keeps all 16 bits of the pixels per
//               line; bit 6 adds 65536 to them; bit 7 makes the lines per packet -1
//               (bit 0 set) or 2^20
// Small lines are the common case so that most runs stay fast.
inline Parameters Decode(const uint8_t* h) {
  static const int32_t kBlockSizes[] = {8, 16, 32, 64};
  Parameters p{};
  p.flags = h[0];
  p.bitsPerPixel = h[1] < 224 ? 1 + h[1] % 32 : static_cast<int32_t>(h[1]) - 240;
  p.pixelsPerBlock = h[2] < 128   ? kBlockSizes[h[2] % 4]
                     : h[2] < 224 ? 2 * (1 + h[2] % 32)
                                  : static_cast<int32_t>(h[2]) - 240;
  p.pixelsPerLine = h[3] << 8 | h[4];
  if ((h[5] & 0x20) == 0) p.pixelsPerLine &= 0x7FF;
  if (h[5] & 0x40) p.pixelsPerLine += 65536;
  p.linesPerPacket = (h[5] & 0x80) ? ((h[5] & 1) ? -1 : 1 << 20) : (h[5] & 0x1F);
  return p;
}

// Header bytes for ordinary parameters (J one of 8, 16, 32, 64; P below 2048; lines
// below 32).
inline void Encode(const Parameters& p, uint8_t* h) {
  h[0] = static_cast<uint8_t>(p.flags);
  h[1] = static_cast<uint8_t>(p.bitsPerPixel - 1);
  h[2] = static_cast<uint8_t>(p.pixelsPerBlock == 8 ? 0 : p.pixelsPerBlock == 16 ? 1
                              : p.pixelsPerBlock == 32 ? 2 : 3);
  h[3] = static_cast<uint8_t>(p.pixelsPerLine >> 8);
  h[4] = static_cast<uint8_t>(p.pixelsPerLine);
  h[5] = static_cast<uint8_t>(p.linesPerPacket & 0x1F);
}

}  // namespace fuzz_rice
