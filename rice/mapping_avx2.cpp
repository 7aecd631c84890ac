// The inverse prediction mapping of the Rice decoder's sample output in 256-bit
// vectors. This file alone is compiled with AVX2 enabled, and it includes nothing with
// inline functions shared with the rest of the decoder: code built here may use AVX2
// anywhere, and runs only once HasAvx2 has said the processor has it. The SSE2 form of
// the same step, and the reasoning behind the check, are in sample_output.cpp.
//
// Covered by tests/rice/unit_test.cpp and tests/rice/differential_test.cpp
// (with the predictor, samples of up to 13 bits); the baseline run of the same tests
// (LRIT_RICE_BASELINE=1) covers the SSE2 form instead.

#include "rice/detail/mapping_wide.h"

#if RICE_AVX2
#include <immintrin.h>

namespace lrit::rice_detail {

template <int kBytes, bool kMsb>
mapped_at StoreMappedNarrowAvx2(const uint32_t* values, int32_t count, int64_t maxSample,
                               mapped_at from) {
  const __m256i twiceMaxV = _mm256_set1_epi16(static_cast<int16_t>(2 * maxSample));
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i wideBits = _mm256_set1_epi32(static_cast<int32_t>(0xFFFF8000u));
  __m256i carry = _mm256_set1_epi16(static_cast<int16_t>(from.x));
  int32_t at = from.i;
  uint8_t* out = from.o;
  while (at + 16 <= count) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + at + 8));
    // Residuals of 2^15 or more.
    if (!_mm256_testz_si256(_mm256_or_si256(a, b), wideBits)) break;
    const __m256i d = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
    const __m256i step = _mm256_xor_si256(_mm256_srli_epi16(d, 1),
                                          _mm256_sub_epi16(zero, _mm256_and_si256(d, one)));
    __m256i t = _mm256_add_epi16(step, _mm256_slli_si256(step, 2));
    t = _mm256_add_epi16(t, _mm256_slli_si256(t, 4));
    t = _mm256_add_epi16(t, _mm256_slli_si256(t, 8));
    // Each half's own total in all its lanes; the upper half adds the lower half's.
    const __m256i tops = _mm256_unpackhi_epi64(_mm256_shufflehi_epi16(t, 0xFF),
                                               _mm256_shufflehi_epi16(t, 0xFF));
    const __m256i sum =
        _mm256_add_epi16(_mm256_add_epi16(t, _mm256_permute2x128_si256(tops, tops, 0x08)),
                         carry);
    const __m256i twice = _mm256_add_epi16(_mm256_sub_epi16(sum, step),
                                           _mm256_sub_epi16(sum, step));
    const __m256i bad =
        _mm256_or_si256(_mm256_cmpgt_epi16(_mm256_adds_epi16(d, twice), twiceMaxV),
                        _mm256_cmpgt_epi16(_mm256_sub_epi16(d, twice), zero));
    if (!_mm256_testz_si256(bad, bad)) break;
    if constexpr (kBytes == 1) {
      const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(sum, sum), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    } else if constexpr (kMsb) {
      const __m256i swapped = _mm256_or_si256(_mm256_slli_epi16(sum, 8), _mm256_srli_epi16(sum, 8));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), swapped);
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), sum);
    }
    out += 16 * kBytes;
    at += 16;
    carry = _mm256_add_epi16(carry, _mm256_add_epi16(_mm256_permute4x64_epi64(tops, 0x00),
                                                     _mm256_permute4x64_epi64(tops, 0xFF)));
  }
  return {static_cast<uint16_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(carry))), at, out};
}

template mapped_at StoreMappedNarrowAvx2<1, false>(const uint32_t*, int32_t, int64_t, mapped_at);
template mapped_at StoreMappedNarrowAvx2<2, true>(const uint32_t*, int32_t, int64_t, mapped_at);
template mapped_at StoreMappedNarrowAvx2<2, false>(const uint32_t*, int32_t, int64_t, mapped_at);

}  // namespace lrit::rice_detail
#endif
