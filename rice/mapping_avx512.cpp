// The inverse prediction mapping of the Rice decoder's sample output in 512-bit vectors.
// This file alone is compiled with AVX-512 (F and BW) enabled, and like mapping_avx2.cpp
// it includes nothing with inline functions shared with the rest of the decoder: code
// built here runs only once HasAvx512 has said the processor has it. The 256-bit form,
// which this one hands over to, is in mapping_avx2.cpp; the reasoning behind the check is
// in sample_output.cpp.
//
// Covered by tests/rice/unit_test.cpp and tests/rice/differential_test.cpp (with the
// predictor, samples of up to 13 bits); their runs with LRIT_RICE_BASELINE=avx2 and =1
// cover the narrower forms.

#include "rice/detail/mapping_wide.h"

#if RICE_AVX2
#include <immintrin.h>

namespace lrit::rice_detail {

template <int kBytes, bool kMsb>
mapped_at StoreMappedNarrowAvx512(const uint32_t* values, int32_t count, int64_t maxSample,
                                 mapped_at from) {
  const __m512i twiceMaxV = _mm512_set1_epi16(static_cast<int16_t>(2 * maxSample));
  const __m512i one = _mm512_set1_epi16(1);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i wideBits = _mm512_set1_epi32(static_cast<int32_t>(0xFFFF8000u));
  // packs_epi32 interleaves the 128-bit lanes of its two sources; this puts them back in
  // sample order.
  const __m512i inOrder = _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0);
  __m512i carry = _mm512_set1_epi16(static_cast<int16_t>(from.x));
  int32_t at = from.i;
  uint8_t* out = from.o;
  while (at + 32 <= count) {
    const __m512i a = _mm512_loadu_si512(values + at);
    const __m512i b = _mm512_loadu_si512(values + at + 16);
    // Residuals of 2^15 or more.
    if (_mm512_test_epi32_mask(_mm512_or_si512(a, b), wideBits) != 0) break;
    const __m512i d = _mm512_permutexvar_epi64(inOrder, _mm512_packs_epi32(a, b));
    const __m512i step = _mm512_xor_si512(_mm512_srli_epi16(d, 1),
                                          _mm512_sub_epi16(zero, _mm512_and_si512(d, one)));
    // Running sums inside each 128-bit lane, then each lane's total in all its words.
    __m512i t = _mm512_add_epi16(step, _mm512_bslli_epi128(step, 2));
    t = _mm512_add_epi16(t, _mm512_bslli_epi128(t, 4));
    t = _mm512_add_epi16(t, _mm512_bslli_epi128(t, 8));
    const __m512i top = _mm512_shufflehi_epi16(t, 0xFF);
    const __m512i tops = _mm512_unpackhi_epi64(top, top);
    // What the lanes before each lane add up to: lane totals moved up by one, two and
    // three lanes.
    const __m512i before = _mm512_add_epi16(
        _mm512_add_epi16(_mm512_maskz_shuffle_i64x2(0xFC, tops, tops, _MM_SHUFFLE(2, 1, 0, 0)),
                         _mm512_maskz_shuffle_i64x2(0xF0, tops, tops, _MM_SHUFFLE(1, 0, 0, 0))),
        _mm512_maskz_shuffle_i64x2(0xC0, tops, tops, _MM_SHUFFLE(0, 0, 0, 0)));
    const __m512i sum = _mm512_add_epi16(_mm512_add_epi16(t, before), carry);
    const __m512i predicted = _mm512_sub_epi16(sum, step);
    const __m512i twice = _mm512_add_epi16(predicted, predicted);
    const __mmask32 bad =
        _mm512_cmpgt_epi16_mask(_mm512_adds_epi16(d, twice), twiceMaxV) |
        _mm512_cmpgt_epi16_mask(_mm512_sub_epi16(d, twice), zero);
    if (bad != 0) break;
    if constexpr (kBytes == 1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtepi16_epi8(sum));
    } else if constexpr (kMsb) {
      _mm512_storeu_si512(out, _mm512_or_si512(_mm512_slli_epi16(sum, 8),
                                               _mm512_srli_epi16(sum, 8)));
    } else {
      _mm512_storeu_si512(out, sum);
    }
    out += 32 * kBytes;
    at += 32;
    // The last lane's running sums plus what came before it: the group's total.
    const __m512i last = _mm512_add_epi16(tops, before);
    carry = _mm512_add_epi16(carry, _mm512_shuffle_i64x2(last, last, _MM_SHUFFLE(3, 3, 3, 3)));
  }
  return {static_cast<uint16_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(carry))), at, out};
}

template mapped_at StoreMappedNarrowAvx512<1, false>(const uint32_t*, int32_t, int64_t, mapped_at);
template mapped_at StoreMappedNarrowAvx512<2, true>(const uint32_t*, int32_t, int64_t, mapped_at);
template mapped_at StoreMappedNarrowAvx512<2, false>(const uint32_t*, int32_t, int64_t, mapped_at);

}  // namespace lrit::rice_detail
#endif
