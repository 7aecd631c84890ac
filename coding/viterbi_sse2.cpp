// The Viterbi decoder's forward pass in SSE2 (every amd64 processor): the 64 metrics in
// eight vectors of 8 int16, states 0..31 in low[] and 32..63 in high[], so that lane k of
// low[g] and high[g] are the two predecessors j = 8g + k and j + 32 of states 2j and 2j + 1.
#include <emmintrin.h>

#include "coding/detail/viterbi_paths.h"

namespace lrit::coding::detail {

void ForwardSse2(const int8_t* symbols, size_t pairs, uint64_t* decisions, int32_t* metrics) {
  __m128i sign1[4], sign2[4], low[4], high[4];
  for (int g = 0; g < 4; ++g) {
    sign1[g] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&BRANCH_SIGNS.g1[8 * g]));
    sign2[g] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&BRANCH_SIGNS.g2[8 * g]));
    low[g] = _mm_setzero_si128();
    high[g] = _mm_setzero_si128();
  }
  for (size_t i = 0; i < pairs; ++i) {
    const __m128i s1 = _mm_set1_epi16(symbols[2 * i]);
    const __m128i s2 = _mm_set1_epi16(symbols[2 * i + 1]);
    __m128i even[4], odd[4], from_high_even[4], from_high_odd[4];
    for (int g = 0; g < 4; ++g) {
      const __m128i bm = _mm_add_epi16(_mm_mullo_epi16(s1, sign1[g]), _mm_mullo_epi16(s2, sign2[g]));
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
    decisions[i] = bits16(_mm_unpacklo_epi8(e01, o01)) | bits16(_mm_unpackhi_epi8(e01, o01)) << 16 |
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
    if ((i + 1) % VITERBI_RENORMALISE_STEPS == 0) {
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
