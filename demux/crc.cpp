#include "demux/crc.h"

#include <array>

namespace {

// Slicing by 8: table k gives the CRC contribution of a byte followed by k zero bytes, so
// eight bytes cost eight independent look-ups instead of a chain of eight dependent ones.
// Every complete packet is checked, and this keeps the check a small part of a frame's cost.
using Tables = std::array<std::array<uint16_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables t{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned c = b << 8;
    for (int i = 0; i < 8; ++i) c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
    t[0][b] = static_cast<uint16_t>(c);
  }
  for (size_t k = 1; k < t.size(); ++k)
    for (unsigned b = 0; b < 256; ++b) {
      const unsigned prev = t[k - 1][b];
      t[k][b] = static_cast<uint16_t>((prev << 8) ^ t[0][prev >> 8]);
    }
  return t;
}

constexpr Tables kTables = MakeTables();

}  // namespace

uint16_t Crc16(const uint8_t* data, size_t n) {
  const auto& t = kTables;
  unsigned crc = 0xFFFF;
  for (; n >= 8; n -= 8, data += 8) {
    crc = t[7][data[0] ^ (crc >> 8)] ^ t[6][data[1] ^ (crc & 0xFF)] ^ t[5][data[2]] ^
          t[4][data[3]] ^ t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
  }
  for (; n > 0; --n, ++data) crc = ((crc << 8) & 0xFFFF) ^ t[0][(crc >> 8) ^ *data];
  return static_cast<uint16_t>(crc);
}
