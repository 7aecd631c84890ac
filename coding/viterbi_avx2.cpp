// The Viterbi decoder's forward pass in AVX2 (built with -mavx2, called after a run-time
// check): the 64 metrics in four vectors of 16 int16, states 0..31 in low[] and 32..63 in
// high[], so that lane k of low[g] and high[g] are the two predecessors j = 16g + k and
// j + 32 of states 2j and 2j + 1.
#include <immintrin.h>

#include "coding/detail/viterbi_paths.h"

namespace lrit::coding::detail {

void ForwardAvx2(const int8_t* symbols, size_t pairs, uint64_t* decisions, int32_t* metrics) {
  __m256i sign1[2], sign2[2], low[2], high[2];
  for (int g = 0; g < 2; ++g) {
    sign1[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&BRANCH_SIGNS.g1[16 * g]));
    sign2[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&BRANCH_SIGNS.g2[16 * g]));
    low[g] = _mm256_setzero_si256();
    high[g] = _mm256_setzero_si256();
  }
  for (size_t i = 0; i < pairs; ++i) {
    const __m256i s1 = _mm256_set1_epi16(symbols[2 * i]);
    const __m256i s2 = _mm256_set1_epi16(symbols[2 * i + 1]);
    __m256i even[2], odd[2], from_high_even[2], from_high_odd[2];
    for (int g = 0; g < 2; ++g) {
      const __m256i bm =
          _mm256_add_epi16(_mm256_mullo_epi16(s1, sign1[g]), _mm256_mullo_epi16(s2, sign2[g]));
      const __m256i low0 = _mm256_add_epi16(low[g], bm);
      const __m256i high0 = _mm256_sub_epi16(high[g], bm);
      const __m256i low1 = _mm256_sub_epi16(low[g], bm);
      const __m256i high1 = _mm256_add_epi16(high[g], bm);
      even[g] = _mm256_max_epi16(low0, high0);
      odd[g] = _mm256_max_epi16(low1, high1);
      from_high_even[g] = _mm256_cmpgt_epi16(high0, low0);
      from_high_odd[g] = _mm256_cmpgt_epi16(high1, low1);
    }
    // packs keeps 128-bit lanes apart: e holds group 0's lanes 0..7 and group 1's 0..7,
    // then both groups' 8..15; interleaved with o, each 128-bit lane is 16 states in order.
    const __m256i e = _mm256_packs_epi16(from_high_even[0], from_high_even[1]);
    const __m256i o = _mm256_packs_epi16(from_high_odd[0], from_high_odd[1]);
    const uint32_t states0 = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_unpacklo_epi8(e, o)));
    const uint32_t states32 = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_unpackhi_epi8(e, o)));
    decisions[i] = uint64_t{states0} | uint64_t{states32} << 32;
    // Group g's new states are 32g .. 32g + 31; unpack interleaves within 128-bit lanes.
    for (int g = 0; g < 2; ++g) {
      const __m256i lo = _mm256_unpacklo_epi16(even[g], odd[g]);
      const __m256i hi = _mm256_unpackhi_epi16(even[g], odd[g]);
      (g == 0 ? low : high)[0] = _mm256_permute2x128_si256(lo, hi, 0x20);
      (g == 0 ? low : high)[1] = _mm256_permute2x128_si256(lo, hi, 0x31);
    }
    if ((i + 1) % VITERBI_RENORMALISE_STEPS == 0) {
      const __m256i reference = _mm256_broadcastw_epi16(_mm256_castsi256_si128(low[0]));
      for (int g = 0; g < 2; ++g) {
        low[g] = _mm256_sub_epi16(low[g], reference);
        high[g] = _mm256_sub_epi16(high[g], reference);
      }
    }
  }
  alignas(32) int16_t out[64];
  for (int g = 0; g < 2; ++g) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(&out[16 * g]), low[g]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(&out[32 + 16 * g]), high[g]);
  }
  for (int s = 0; s < 64; ++s) metrics[s] = out[s];
}

}  // namespace lrit::coding::detail
