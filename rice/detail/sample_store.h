// Private to the Rice decoder's sample output: the stored form of one sample for each
// width and byte order, and the one place that picks a form from the decoder's fields.
// Only sample_output.cpp includes this: the AVX2 file must not see these inline
// functions, or a copy built for AVX2 could stand in for them elsewhere.
#pragma once

#include <cstdint>

#include "rice/detail/simd.h"

namespace lrit::rice_detail {

struct Store1 {
  static constexpr int kBytes = 1;
  static constexpr bool kMsb = false;
#if RICE_SSE2
  // 16 samples of 0 .. 255 in 16-bit lanes.
  RICE_INLINE void Vector16(uint8_t* o, __m128i a, __m128i b) const {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(a, b));
  }
  // 16 samples of 0 .. 255.
  RICE_INLINE void Vector(uint8_t* o, __m128i a, __m128i b, __m128i c, __m128i d) const {
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
  }
#endif
  RICE_INLINE void operator()(uint8_t* o, uint32_t v) const { o[0] = static_cast<uint8_t>(v); }
};
#if RICE_SSE2
// 8 samples of 0 .. 65535 as 16-bit lanes (the signed pack needs them offset by 32768).
RICE_INLINE __m128i Pack16(__m128i a, __m128i b) {
  const __m128i offset = _mm_set1_epi32(32768);
  return _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(a, offset), _mm_sub_epi32(b, offset)),
                       _mm_set1_epi16(-32768));
}
RICE_INLINE __m128i SwapBytes16(__m128i v) {
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}
#endif

struct Store2Msb {
  static constexpr int kBytes = 2;
  static constexpr bool kMsb = true;
#if RICE_SSE2
  RICE_INLINE void Vector16(uint8_t* o, __m128i a, __m128i b) const {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), SwapBytes16(a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), SwapBytes16(b));
  }
  RICE_INLINE void Vector(uint8_t* o, __m128i a, __m128i b, __m128i c, __m128i d) const {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), SwapBytes16(Pack16(a, b)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), SwapBytes16(Pack16(c, d)));
  }
#endif
  RICE_INLINE void operator()(uint8_t* o, uint32_t v) const {
    o[0] = static_cast<uint8_t>(v >> 8);
    o[1] = static_cast<uint8_t>(v);
  }
};
struct Store2Lsb {
  static constexpr int kBytes = 2;
  static constexpr bool kMsb = false;
#if RICE_SSE2
  RICE_INLINE void Vector16(uint8_t* o, __m128i a, __m128i b) const {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), b);
  }
  RICE_INLINE void Vector(uint8_t* o, __m128i a, __m128i b, __m128i c, __m128i d) const {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), Pack16(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), Pack16(c, d));
  }
#endif
  RICE_INLINE void operator()(uint8_t* o, uint32_t v) const {
    o[0] = static_cast<uint8_t>(v);
    o[1] = static_cast<uint8_t>(v >> 8);
  }
};
struct Store4Msb {
  static constexpr int kBytes = 4;
  static constexpr bool kMsb = true;
  RICE_INLINE void operator()(uint8_t* o, uint32_t v) const {
    o[0] = static_cast<uint8_t>(v >> 24);
    o[1] = static_cast<uint8_t>(v >> 16);
    o[2] = static_cast<uint8_t>(v >> 8);
    o[3] = static_cast<uint8_t>(v);
  }
};
struct Store4Lsb {
  static constexpr int kBytes = 4;
  static constexpr bool kMsb = false;
  RICE_INLINE void operator()(uint8_t* o, uint32_t v) const {
    o[0] = static_cast<uint8_t>(v);
    o[1] = static_cast<uint8_t>(v >> 8);
    o[2] = static_cast<uint8_t>(v >> 16);
    o[3] = static_cast<uint8_t>(v >> 24);
  }
};


// Calls f with the stored form for this width and byte order: 1 byte whatever the
// order, 2 bytes, and anything else as 4 bytes. Every store loop is instantiated once
// per form through here, so the choice is made once per line, outside the loops.
template <class F>
RICE_INLINE auto WithStore(int32_t bytesPerSample, bool msbFirst, F&& f) {
  if (bytesPerSample == 1) {
    return f(Store1{});
  }
  if (bytesPerSample == 2) {
    return msbFirst ? f(Store2Msb{}) : f(Store2Lsb{});
  }
  return msbFirst ? f(Store4Msb{}) : f(Store4Lsb{});
}

}  // namespace lrit::rice_detail
