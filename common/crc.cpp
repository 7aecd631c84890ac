#include "common/crc.h"

#include <array>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LRIT_CRC_CLMUL 1
#include <immintrin.h>
#elif defined(__aarch64__) && defined(__linux__) && (defined(__GNUC__) || defined(__clang__))
// 64-bit ARM: polynomial multiplication (PMULL, part of the optional cryptography
// extension), found at run time: the Raspberry Pi 5's processor has it, the Pi 3's and
// 4's do not and take the tables.
#define LRIT_CRC_PMULL 1
#include <arm_neon.h>
#include <sys/auxv.h>
#endif

namespace lrit {

namespace {

constexpr unsigned kPoly = 0x1021;

// Slicing by 8: table k gives the CRC contribution of a byte followed by k zero bytes, so
// eight bytes cost eight independent look-ups instead of a chain of eight dependent ones.
using Tables = std::array<std::array<uint16_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables t{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned c = b << 8;
    for (int i = 0; i < 8; ++i) c = (c & 0x8000) ? (c << 1) ^ kPoly : c << 1;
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

// The CRC register after `n` more bytes, starting from `crc`.
unsigned Update(unsigned crc, const uint8_t* data, size_t n) {
  const auto& t = kTables;
  for (; n >= 8; n -= 8, data += 8) {
    crc = t[7][data[0] ^ (crc >> 8)] ^ t[6][data[1] ^ (crc & 0xFF)] ^ t[5][data[2]] ^
          t[4][data[3]] ^ t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
  }
  for (; n > 0; --n, ++data) crc = ((crc << 8) & 0xFFFF) ^ t[0][(crc >> 8) ^ *data];
  return crc;
}

#if LRIT_CRC_CLMUL || LRIT_CRC_PMULL

// x^n mod the CRC polynomial (x^16 + 0x1021), bit i the coefficient of x^i.
constexpr uint64_t XPowMod(int n) {
  unsigned r = 1;
  for (int i = 0; i < n; ++i) r = (r & 0x8000) ? ((r << 1) ^ kPoly) & 0xFFFF : r << 1;
  return r;
}

#endif

#if LRIT_CRC_CLMUL

// Folding: a 128-bit block A followed by m more bits is, modulo the polynomial P,
// A_hi * (x^(m+64) mod P) + A_lo * (x^m mod P) + those bits, each product under 80 bits.
// Four blocks are folded side by side, 64 bytes a step, so that the multiplications
// overlap; the four are then folded into one. A register holds the data most significant
// bit first (bit 127 is the first byte's top bit), as this CRC reads it. The 16 bytes left
// at the end are congruent to all the data so far: run through the table with a zero
// register, then the last bytes, they give the CRC.
__attribute__((target("pclmul,ssse3"))) inline __m128i LoadReversed(const uint8_t* p) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// A * x^m for the constants of m: k = {x^(m+64) mod P, x^m mod P}.
__attribute__((target("pclmul,ssse3"))) inline __m128i Fold(__m128i a, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x11), _mm_clmulepi64_si128(a, k, 0x00));
}

template <int m>
__attribute__((target("pclmul,ssse3"))) inline __m128i FoldConstants() {
  constexpr uint64_t hi = XPowMod(m + 64), lo = XPowMod(m);
  return _mm_set_epi64x(static_cast<int64_t>(hi), static_cast<int64_t>(lo));
}

// Needs n >= 64.
__attribute__((target("pclmul,ssse3"))) unsigned FoldClmul(const uint8_t* data, size_t n) {
  const __m128i k512 = FoldConstants<512>();
  // The initial value 0xFFFF goes into the first two bytes.
  __m128i a0 = _mm_xor_si128(LoadReversed(data),
                             _mm_set_epi64x(static_cast<int64_t>(0xFFFFull << 48), 0));
  __m128i a1 = LoadReversed(data + 16);
  __m128i a2 = LoadReversed(data + 32);
  __m128i a3 = LoadReversed(data + 48);
  size_t at = 64;
  for (; at + 64 <= n; at += 64) {
    a0 = _mm_xor_si128(Fold(a0, k512), LoadReversed(data + at));
    a1 = _mm_xor_si128(Fold(a1, k512), LoadReversed(data + at + 16));
    a2 = _mm_xor_si128(Fold(a2, k512), LoadReversed(data + at + 32));
    a3 = _mm_xor_si128(Fold(a3, k512), LoadReversed(data + at + 48));
  }
  __m128i a = _mm_xor_si128(
      _mm_xor_si128(Fold(a0, FoldConstants<384>()), Fold(a1, FoldConstants<256>())),
      _mm_xor_si128(Fold(a2, FoldConstants<128>()), a3));
  const __m128i k128 = FoldConstants<128>();
  for (; at + 16 <= n; at += 16) a = _mm_xor_si128(Fold(a, k128), LoadReversed(data + at));
  alignas(16) uint8_t folded[16];
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), _mm_shuffle_epi8(a, reverse));
  return Update(Update(0, folded, 16), data + at, n - at);
}

bool HasClmul() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") != 0 && __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
}

#endif

#if LRIT_CRC_PMULL

// The same folding as FoldClmul above, with PMULL for PCLMULQDQ: the register holds the
// data most significant bit first, lane 1 the upper 64 bits.
__attribute__((target("+crypto"))) inline uint64x2_t LoadReversedNeon(const uint8_t* p) {
  const uint8x16_t bytes = vrev64q_u8(vld1q_u8(p));
  return vreinterpretq_u64_u8(vextq_u8(bytes, bytes, 8));
}

__attribute__((target("+crypto"))) inline uint64x2_t FoldNeon(uint64x2_t a, uint64x2_t k) {
  const poly128_t high = vmull_high_p64(vreinterpretq_p64_u64(a), vreinterpretq_p64_u64(k));
  const poly128_t low = vmull_p64(static_cast<poly64_t>(vgetq_lane_u64(a, 0)),
                                  static_cast<poly64_t>(vgetq_lane_u64(k, 0)));
  return veorq_u64(vreinterpretq_u64_p128(high), vreinterpretq_u64_p128(low));
}

template <int m>
__attribute__((target("+crypto"))) inline uint64x2_t FoldConstantsNeon() {
  constexpr uint64_t hi = XPowMod(m + 64), lo = XPowMod(m);
  return vcombine_u64(vcreate_u64(lo), vcreate_u64(hi));
}

// Needs n >= 64.
__attribute__((target("+crypto"))) unsigned FoldPmull(const uint8_t* data, size_t n) {
  const uint64x2_t k512 = FoldConstantsNeon<512>();
  // The initial value 0xFFFF goes into the first two bytes.
  uint64x2_t a0 = veorq_u64(LoadReversedNeon(data),
                            vcombine_u64(vcreate_u64(0), vcreate_u64(0xFFFFull << 48)));
  uint64x2_t a1 = LoadReversedNeon(data + 16);
  uint64x2_t a2 = LoadReversedNeon(data + 32);
  uint64x2_t a3 = LoadReversedNeon(data + 48);
  size_t at = 64;
  for (; at + 64 <= n; at += 64) {
    a0 = veorq_u64(FoldNeon(a0, k512), LoadReversedNeon(data + at));
    a1 = veorq_u64(FoldNeon(a1, k512), LoadReversedNeon(data + at + 16));
    a2 = veorq_u64(FoldNeon(a2, k512), LoadReversedNeon(data + at + 32));
    a3 = veorq_u64(FoldNeon(a3, k512), LoadReversedNeon(data + at + 48));
  }
  uint64x2_t a = veorq_u64(
      veorq_u64(FoldNeon(a0, FoldConstantsNeon<384>()), FoldNeon(a1, FoldConstantsNeon<256>())),
      veorq_u64(FoldNeon(a2, FoldConstantsNeon<128>()), a3));
  const uint64x2_t k128 = FoldConstantsNeon<128>();
  for (; at + 16 <= n; at += 16) a = veorq_u64(FoldNeon(a, k128), LoadReversedNeon(data + at));
  uint8_t folded[16];
  const uint8x16_t bytes = vrev64q_u8(vreinterpretq_u8_u64(a));
  vst1q_u8(folded, vextq_u8(bytes, bytes, 8));
  return Update(Update(0, folded, 16), data + at, n - at);
}

bool HasPmull() {
  static const bool has = (getauxval(AT_HWCAP) & HWCAP_PMULL) != 0;
  return has;
}

#endif

}  // namespace

uint16_t Crc16Portable(const uint8_t* data, size_t n) {
  return static_cast<uint16_t>(Update(0xFFFF, data, n));
}

uint16_t Crc16(const uint8_t* data, size_t n) {
#if LRIT_CRC_CLMUL
  // Below a few blocks the tables are as fast.
  if (n >= 64 && HasClmul()) return static_cast<uint16_t>(FoldClmul(data, n));
#elif LRIT_CRC_PMULL
  if (n >= 64 && HasPmull()) return static_cast<uint16_t>(FoldPmull(data, n));
#endif
  return Crc16Portable(data, n);
}

}  // namespace lrit
