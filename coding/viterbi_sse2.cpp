// The Viterbi decoder's forward pass in SSE2 (every amd64 processor): the 64 metrics in
// eight vectors of 8 int16, states 0..31 in low[] and 32..63 in high[], so that lane k of
// low[g] and high[g] are the two predecessors j = 8g + k and j + 32 of states 2j and 2j + 1.
#include <emmintrin.h>

#include "coding/detail/viterbi_paths.h"

namespace lrit::coding::detail {

void ForwardSse2(const int8_t* symbols, size_t pairs, uint64_t* decisions, int32_t* metrics) {
  // A branch metric is g1 * s1 + g2 * s2 with signs g1, g2 of +-1: g1 * (s1 + s2) where the
  // signs agree, g1 * (s1 - s2) where they differ (chosen and negated with masks). Both sums
  // are made for 64 steps ahead, each in both halves of a 32-bit word.
  __m128i negate[4], agree[4], low[4], high[4];
  for (int g = 0; g < 4; ++g) {
    const __m128i sign1 =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(&BRANCH_SIGNS.g1[8 * g]));
    const __m128i sign2 =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(&BRANCH_SIGNS.g2[8 * g]));
    negate[g] = _mm_cmplt_epi16(sign1, _mm_setzero_si128());
    agree[g] = _mm_cmpeq_epi16(sign1, sign2);
    low[g] = _mm_setzero_si128();
    high[g] = _mm_setzero_si128();
  }
  alignas(16) uint32_t sums[VITERBI_RENORMALISE_STEPS];
  alignas(16) uint32_t differences[VITERBI_RENORMALISE_STEPS];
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
      const __m128i sum = _mm_set1_epi32(static_cast<int>(sums[t]));
      const __m128i difference = _mm_set1_epi32(static_cast<int>(differences[t]));
      const __m128i either = _mm_xor_si128(sum, difference);
      __m128i even[4], odd[4], from_high_even[4], from_high_odd[4];
      for (int g = 0; g < 4; ++g) {
        const __m128i chosen = _mm_xor_si128(difference, _mm_and_si128(either, agree[g]));
        const __m128i bm = _mm_sub_epi16(_mm_xor_si128(chosen, negate[g]), negate[g]);
        const __m128i low0 = _mm_add_epi16(low[g], bm);
        const __m128i high0 = _mm_sub_epi16(high[g], bm);
        const __m128i low1 = _mm_sub_epi16(low[g], bm);
        const __m128i high1 = _mm_add_epi16(high[g], bm);
        even[g] = _mm_max_epi16(low0, high0);
        odd[g] = _mm_max_epi16(low1, high1);
        from_high_even[g] = _mm_cmpgt_epi16(high0, low0);
        from_high_odd[g] = _mm_cmpgt_epi16(high1, low1);
      }
      // Bytes in state order: the even and odd states of two groups, interleaved.
      const __m128i e01 = _mm_packs_epi16(from_high_even[0], from_high_even[1]);
      const __m128i o01 = _mm_packs_epi16(from_high_odd[0], from_high_odd[1]);
      const __m128i e23 = _mm_packs_epi16(from_high_even[2], from_high_even[3]);
      const __m128i o23 = _mm_packs_epi16(from_high_odd[2], from_high_odd[3]);
      const auto bits16 = [](__m128i v) {
        return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(v)));
      };
      decisions[chunk + t] =
          bits16(_mm_unpacklo_epi8(e01, o01)) | bits16(_mm_unpackhi_epi8(e01, o01)) << 16 |
          bits16(_mm_unpacklo_epi8(e23, o23)) << 32 | bits16(_mm_unpackhi_epi8(e23, o23)) << 48;
      // Group g's new states are 16g .. 16g + 15.
      low[0] = _mm_unpacklo_epi16(even[0], odd[0]);
      low[1] = _mm_unpackhi_epi16(even[0], odd[0]);
      low[2] = _mm_unpacklo_epi16(even[1], odd[1]);
      low[3] = _mm_unpackhi_epi16(even[1], odd[1]);
      high[0] = _mm_unpacklo_epi16(even[2], odd[2]);
      high[1] = _mm_unpackhi_epi16(even[2], odd[2]);
      high[2] = _mm_unpacklo_epi16(even[3], odd[3]);
      high[3] = _mm_unpackhi_epi16(even[3], odd[3]);
    }
    if (steps == VITERBI_RENORMALISE_STEPS) {
      const __m128i reference = _mm_shuffle_epi32(_mm_shufflelo_epi16(low[0], 0), 0);
      for (int g = 0; g < 4; ++g) {
        low[g] = _mm_sub_epi16(low[g], reference);
        high[g] = _mm_sub_epi16(high[g], reference);
      }
    }
  }
  alignas(16) int16_t out[64];
  for (int g = 0; g < 4; ++g) {
    _mm_store_si128(reinterpret_cast<__m128i*>(&out[8 * g]), low[g]);
    _mm_store_si128(reinterpret_cast<__m128i*>(&out[32 + 8 * g]), high[g]);
  }
  for (int s = 0; s < 64; ++s) metrics[s] = out[s];
}

}  // namespace lrit::coding::detail
