// The Viterbi decoder's forward pass in AVX2 (built with -mavx2, called after a run-time
// check): the 64 metrics in four vectors of 16 int16, states 0..31 in low[] and 32..63 in
// high[], so that lane k of low[g] and high[g] are the two predecessors j = 16g + k and
// j + 32 of states 2j and 2j + 1.
#include <immintrin.h>

#include "coding/detail/viterbi_paths.h"

namespace lrit::coding::detail {

void ForwardAvx2(const int8_t* symbols, size_t pairs, uint64_t* decisions, int32_t* metrics) {
  // A branch metric is g1 * s1 + g2 * s2 with signs g1, g2 of +-1: g1 * (s1 + s2) where the
  // signs agree, g1 * (s1 - s2) where they differ. Both sums are made for 64 steps ahead,
  // each in both halves of a 32-bit word, so that the loop broadcasts them from memory.
  __m256i sign1[2], agree[2], low[2], high[2];
  for (int g = 0; g < 2; ++g) {
    sign1[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&BRANCH_SIGNS.g1[16 * g]));
    const __m256i sign2 =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&BRANCH_SIGNS.g2[16 * g]));
    agree[g] = _mm256_cmpeq_epi16(sign1[g], sign2);
    low[g] = _mm256_setzero_si256();
    high[g] = _mm256_setzero_si256();
  }
  alignas(32) uint32_t sums[VITERBI_RENORMALISE_STEPS];
  alignas(32) uint32_t differences[VITERBI_RENORMALISE_STEPS];
  for (size_t chunk = 0; chunk < pairs; chunk += VITERBI_RENORMALISE_STEPS) {
    const size_t steps = pairs - chunk < VITERBI_RENORMALISE_STEPS ? pairs - chunk
                                                                    : VITERBI_RENORMALISE_STEPS;
    const int8_t* chunk_symbols = symbols + 2 * chunk;
    for (size_t t = 0; t < steps; ++t) {
      const int s1 = chunk_symbols[2 * t];
      const int s2 = chunk_symbols[2 * t + 1];
      sums[t] = static_cast<uint32_t>(static_cast<uint16_t>(s1 + s2)) * 0x10001u;
      differences[t] = static_cast<uint32_t>(static_cast<uint16_t>(s1 - s2)) * 0x10001u;
    }
    for (size_t t = 0; t < steps; ++t) {
      const __m256i sum = _mm256_set1_epi32(static_cast<int>(sums[t]));
      const __m256i difference = _mm256_set1_epi32(static_cast<int>(differences[t]));
      __m256i even[2], odd[2], from_high_even[2], from_high_odd[2];
      for (int g = 0; g < 2; ++g) {
        const __m256i bm = _mm256_sign_epi16(_mm256_blendv_epi8(difference, sum, agree[g]), sign1[g]);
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
      const uint32_t states0 =
          static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_unpacklo_epi8(e, o)));
      const uint32_t states32 =
          static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_unpackhi_epi8(e, o)));
      decisions[chunk + t] = uint64_t{states0} | uint64_t{states32} << 32;
      // Group g's new states are 32g .. 32g + 31; unpack interleaves within 128-bit lanes.
      for (int g = 0; g < 2; ++g) {
        const __m256i lo = _mm256_unpacklo_epi16(even[g], odd[g]);
        const __m256i hi = _mm256_unpackhi_epi16(even[g], odd[g]);
        (g == 0 ? low : high)[0] = _mm256_permute2x128_si256(lo, hi, 0x20);
        (g == 0 ? low : high)[1] = _mm256_permute2x128_si256(lo, hi, 0x31);
      }
    }
    if (steps == VITERBI_RENORMALISE_STEPS) {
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
