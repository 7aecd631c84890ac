#include "files/bounds.h"

#include <algorithm>

#include "headers/bytes.h"

namespace lrit {
namespace {

constexpr uint64_t kOutputMargin = 16 * 1024 * 1024;

}  // namespace

uint64_t OutputBound(uint64_t header_bytes, uint64_t data_field_bits, bool compressed,
                     uint32_t bits_per_pixel, uint32_t columns, uint32_t lines) {
  // Data field lengths count bits; the image as stored takes 1, 2 or 4 bytes a sample.
  uint64_t data = data_field_bits / 8 + (data_field_bits % 8 != 0 ? 1 : 0);
  if (compressed) {
    const uint64_t sample = static_cast<uint64_t>(BytesPerSample(static_cast<int>(bits_per_pixel)));
    data = std::max<uint64_t>(data, sample * columns * lines);
  }
  // No announcement can reach this far; it only keeps the sums below from wrapping.
  constexpr uint64_t kCeiling = uint64_t{1} << 60;
  const uint64_t announced = std::min(kCeiling, header_bytes + std::min(data, kCeiling));
  return std::max(2 * announced, announced + kOutputMargin);
}

}  // namespace lrit
