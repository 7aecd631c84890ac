// The CCSDS pseudo-randomizer against the published start of its sequence and its
// recurrence over a whole codeblock.
#include "coding/randomizer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using lrit::coding::Derandomize;

TEST(Randomizer, SequenceStartsAsPublishedAndFollowsItsPolynomial) {
  std::vector<uint8_t> bytes(1020, 0);
  Derandomize(bytes);
  const std::vector<uint8_t> start = {0xFF, 0x48, 0x0E, 0xC0, 0x9A, 0x0D, 0x70, 0xBC};
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8), start);
  // h(x) = x^8 + x^7 + x^5 + x^3 + 1: a(n+8) = a(n+7) ^ a(n+5) ^ a(n+3) ^ a(n), over the
  // whole 8160 bits (through the table's wraps).
  auto bit = [&](size_t n) { return (bytes[n / 8] >> (7 - n % 8)) & 1; };
  for (size_t n = 0; n + 8 < bytes.size() * 8; ++n)
    ASSERT_EQ(bit(n + 8), bit(n + 7) ^ bit(n + 5) ^ bit(n + 3) ^ bit(n)) << "bit " << n + 8;
  // Period 255 bits, so 255 bytes.
  EXPECT_EQ(bytes[255], 0xFF);
  EXPECT_EQ(bytes[256], 0x48);
  EXPECT_EQ(lrit::coding::RandomizerByte(255 * 3 + 2), 0x0E);
}

TEST(Randomizer, IsItsOwnInverseFromAnyLength) {
  for (size_t length : {0u, 1u, 254u, 255u, 256u, 1020u}) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 5);
    const auto original = bytes;
    Derandomize(bytes);
    if (length > 0) {
      EXPECT_NE(bytes, original);
    }
    Derandomize(bytes);
    EXPECT_EQ(bytes, original);
  }
}

}  // namespace
