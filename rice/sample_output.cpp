// Sample output of the Rice decoder: WriteSamples stores one decoded scan line in the
// packet's output buffer, each sample in 1, 2 or 4 bytes in the byte order the Rice
// flags ask for; WriteSamplesNN undoes the unit-delay prediction on the way. The
// inverse prediction mapping sums sixteen samples at a time where no bound is near, in
// 16-bit lanes for samples of up to 13 bits, in 256-bit vectors (mapping_avx2.cpp) where
// the processor has AVX2 and thirty-two at a time in 512-bit vectors (mapping_avx512.cpp)
// where it has AVX-512, and in NEON vectors on 64-bit ARM (mapping_neon.cpp).
//
// Covered by tests/rice/unit_test.cpp (the RiceSampleOutput cases: stored forms,
// the edges of the mapping, counts) and tests/rice/differential_test.cpp (whole
// packets against libaec for every width and byte order, with and without the
// predictor); LRIT_RICE_BASELINE=avx2 runs them without the 512-bit form, =1 on the SSE2
// paths.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rice/RiceDecompression.h"
#include "rice/detail/mapping_wide.h"
#include "rice/detail/sample_store.h"
#include "rice/detail/simd.h"

// CRiceDecompression keeps its given name outside the project namespace; the pieces it
// is built from are in lrit::rice_detail.
using namespace lrit::rice_detail;

namespace lrit::rice_detail {
namespace {

// The edges of the inverse mapping are data dependent and alternate in real images:
// conditional moves, not branches, which compilers do not always choose by themselves.
// Returns lhs > rhs ? ifTrue : ifFalse.
RICE_INLINE int64_t SelectGreater(int64_t lhs, int64_t rhs, int64_t ifTrue, int64_t ifFalse) {
#if defined(__GNUC__) && defined(__x86_64__)
  __asm__("cmpq %[rhs], %[lhs]\n\tcmovgq %[t], %[r]"
          : [r] "+r"(ifFalse)
          : [lhs] "r"(lhs), [rhs] "r"(rhs), [t] "r"(ifTrue)
          : "cc");
  return ifFalse;
#else
  return lhs > rhs ? ifTrue : ifFalse;
#endif
}

// 0 <= x <= maxSample, in one unsigned comparison (maxSample is never negative).
RICE_INLINE bool InRange(int64_t x, int64_t maxSample) {
  return static_cast<uint64_t>(x) <= static_cast<uint64_t>(maxSample);
}

template <class Store>
uint8_t* StorePlain(const uint32_t* values, int32_t count, uint8_t* o, Store store) {
  for (int32_t i = 0; i < count; ++i) {
    store(o, values[i]);
    o += Store::kBytes;
  }
  return o;
}

// Largest sample for which the 16-bit lanes below hold every intermediate value exactly:
// twice a prediction plus a residual stays below 2^15.
constexpr int64_t kNarrowMax = 8191;

#if RICE_SSE2

// Sixteen samples at a time in 16-bit lanes, for samples of up to 13 bits. The same
// running sum as the 32-bit lanes below, checked in one comparison per sixteen samples:
// with a prediction p in 0 .. M, the step is inside both edges exactly when
// delta - 2p <= 0 and delta + 2p <= 2M, and the largest of each (the sum saturating,
// so that a residual of 2^15 or more cannot wrap round) decides for the whole group.
// Up to the first sample that fails the check every prediction is exact, so the check
// at that sample is exact too; what the lanes hold after it does not matter, as the
// exact rule redoes the group.
template <class Store, class Exact>
RICE_INLINE void StoreMappedNarrow(const uint32_t* values, int32_t count, Store store,
                                   int64_t maxSample, int64_t& x, int32_t& i, uint8_t*& o,
                                   Exact& exact) {
  const __m128i twiceMaxV = _mm_set1_epi16(static_cast<int16_t>(2 * maxSample));
  const __m128i one = _mm_set1_epi16(1);
  const __m128i zero = _mm_setzero_si128();
#if RICE_AVX2
  if (HasAvx2()) {
    while (i + 16 <= count) {
      if (InRange(x, maxSample)) {
        mapped_at at{x, i, o};
        // Thirty-two at a time where the processor can; the 256-bit form goes on where
        // that stops, with groups of sixteen.
        if (HasAvx512()) {
          at = StoreMappedNarrowAvx512<Store::kBytes, Store::kMsb>(values, count,
                                                                                maxSample, at);
        }
        at = StoreMappedNarrowAvx2<Store::kBytes, Store::kMsb>(values, count,
                                                                            maxSample, at);
        x = at.x;
        i = at.i;
        o = at.o;
        if (i + 16 > count) break;
      }
      exact(i + 16);
    }
    return;
  }
#endif
  // The running sample stays in the vector registers from one group to the next.
  __m128i carry = _mm_setzero_si128();
  bool inVector = false;
  while (i + 16 <= count) {
    if (!inVector && InRange(x, maxSample)) {
      carry = _mm_set1_epi16(static_cast<int16_t>(x));
      inVector = true;
    }
    if (inVector) {
      const __m128i before = carry;
      __m128i worst = zero;  // largest delta + 2p, at most 2M where good
      __m128i below = zero;  // largest delta - 2p, at most 0 where good
      __m128i wide = zero;
      __m128i sums[2];
      for (int v = 0; v < 2; ++v) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i + 8 * v));
        const __m128i b =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i + 8 * v + 4));
        wide = _mm_or_si128(wide, _mm_or_si128(a, b));
        // Exact for residuals below 2^15; larger ones are caught through `wide`.
        const __m128i d = _mm_packs_epi32(a, b);
        const __m128i step =
            _mm_xor_si128(_mm_srli_epi16(d, 1), _mm_sub_epi16(zero, _mm_and_si128(d, one)));
        __m128i sum = _mm_add_epi16(step, _mm_slli_si128(step, 2));
        sum = _mm_add_epi16(sum, _mm_slli_si128(sum, 4));
        sum = _mm_add_epi16(sum, _mm_slli_si128(sum, 8));
        sum = _mm_add_epi16(sum, carry);
        const __m128i predicted = _mm_sub_epi16(sum, step);
        const __m128i twice = _mm_add_epi16(predicted, predicted);
        below = _mm_max_epi16(below, _mm_sub_epi16(d, twice));
        worst = _mm_max_epi16(worst, _mm_adds_epi16(d, twice));
        sums[v] = sum;
        const __m128i top = _mm_shufflehi_epi16(sum, 0xFF);
        carry = _mm_unpackhi_epi64(top, top);
      }
      // Residuals of 2^15 or more: a set bit from 15 up saturates to a lane above M.
      below = _mm_max_epi16(below, _mm_packs_epi32(_mm_srli_epi32(wide, 15), zero));
      const __m128i bad =
          _mm_or_si128(_mm_cmpgt_epi16(worst, twiceMaxV), _mm_cmpgt_epi16(below, zero));
      if (_mm_movemask_epi8(bad) == 0) {
        store.Vector16(o, sums[0], sums[1]);
        o += 16 * Store::kBytes;
        i += 16;
        continue;
      }
      x = static_cast<uint16_t>(_mm_cvtsi128_si32(before));
      inVector = false;
    }
    exact(i + 16);
  }
  if (inVector) {
    x = static_cast<uint16_t>(_mm_cvtsi128_si32(carry));
  }
}
#endif

// Inverse of the CCSDS 121.0-B-2 prediction error mapper for the unit-delay
// predictor, with bounds 0 and m_maxSample. The arithmetic is exact in 64 bits; a
// residual above m_maxSample can take the sample out of range, and the next prediction
// is then made from that out-of-range value. Returns the cursor past the last byte
// stored.
template <class Store>
uint8_t* StoreMapped(const uint32_t* values, int32_t count, int64_t maxSample, uint8_t* o,
                     Store store) {
  if (count <= 0) {
    return o;
  }
  const int64_t twiceMax = 2 * maxSample;
  int64_t x = values[0];
  store(o, static_cast<uint32_t>(x));
  o += Store::kBytes;
  int32_t i = 1;
  auto exact = [&](int32_t end) {
    for (; i < end; ++i) {
      const int64_t delta = values[i];
      const int64_t twice = x + x;
      // Odd residuals step down, even ones step up: x + delta/2 or x - (delta+1)/2.
      const int64_t inner = x + ((delta >> 1) ^ -(delta & 1));
      const int64_t upper = SelectGreater(twice, twiceMax - delta, maxSample - delta, inner);
      x = SelectGreater(delta, twice - 1, delta, upper);
      store(o, static_cast<uint32_t>(x));
      o += Store::kBytes;
    }
  };
#if RICE_SSE2
  if constexpr (Store::kBytes <= 2) {
    if (maxSample <= kNarrowMax) {
      StoreMappedNarrow(values, count, store, maxSample, x, i, o, exact);
    }
    // Away from the edges (residual below twice the distance of the prediction to either
    // bound) the mapping is a running sum of +delta/2 and -(delta+1)/2 steps. Sixteen
    // samples at a time are summed on that assumption and then checked; where the check
    // fails, the exact rule redoes those sixteen.
    const __m128i maxV = _mm_set1_epi32(static_cast<int32_t>(maxSample));
    const __m128i twiceMaxV = _mm_set1_epi32(static_cast<int32_t>(twiceMax));
    const __m128i one = _mm_set1_epi32(1);
    while (i + 16 <= count) {
      if (InRange(x, maxSample)) {
        __m128i carry = _mm_set1_epi32(static_cast<int32_t>(x));
        __m128i bad = _mm_setzero_si128();
        __m128i sums[4];
        for (int v = 0; v < 4; ++v) {
          const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i + 4 * v));
          // Residuals above the largest sample (or above 2^31, negative here) are edges.
          bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpgt_epi32(d, maxV),
                                               _mm_cmplt_epi32(d, _mm_setzero_si128())));
          const __m128i odd = _mm_sub_epi32(_mm_setzero_si128(), _mm_and_si128(d, one));
          const __m128i step = _mm_xor_si128(_mm_srli_epi32(d, 1), odd);
          __m128i sum = _mm_add_epi32(step, _mm_slli_si128(step, 4));
          sum = _mm_add_epi32(sum, _mm_slli_si128(sum, 8));
          sum = _mm_add_epi32(sum, carry);
          const __m128i predicted = _mm_sub_epi32(sum, step);
          const __m128i twice = _mm_add_epi32(predicted, predicted);
          // Good: delta < 2 * prediction and delta + 2 * prediction <= 2 * maxSample.
          const __m128i lowEdge = _mm_cmpgt_epi32(one, _mm_sub_epi32(twice, d));
          const __m128i highEdge = _mm_cmpgt_epi32(_mm_add_epi32(d, twice), twiceMaxV);
          bad = _mm_or_si128(bad, _mm_or_si128(lowEdge, highEdge));
          sums[v] = sum;
          carry = _mm_shuffle_epi32(sum, 0xFF);
        }
        if (_mm_movemask_epi8(bad) == 0) {
          store.Vector(o, sums[0], sums[1], sums[2], sums[3]);
          o += 16 * Store::kBytes;
          x = _mm_cvtsi128_si32(carry);
          i += 16;
          continue;
        }
      }
      exact(i + 16);
    }
  }
#endif
#if RICE_NEON
  // Sixteen at a time in 16-bit lanes where no bound is near (mapping_neon.cpp); where a
  // group fails the check, the exact rule does those sixteen and the vectors go on.
  if constexpr (Store::kBytes <= 2) {
    if (maxSample <= kNarrowMax && UseNeon()) {
      while (i + 16 <= count) {
        if (InRange(x, maxSample)) {
          const mapped_at at =
              StoreMappedNarrowNeon<Store::kBytes, Store::kMsb>(values, count, maxSample, {x, i, o});
          x = at.x;
          i = at.i;
          o = at.o;
          if (i + 16 > count) break;
        }
        exact(i + 16);
      }
    }
  }
#endif
  exact(count);
  return o;
}

}  // namespace

#if RICE_AVX2
namespace {

// The widest vector path LRIT_RICE_BASELINE allows: 2 none set, 1 AVX2, 0 SSE2 only.
int AllowedWidth() {
  const char* baseline = std::getenv("LRIT_RICE_BASELINE");
  if (baseline == nullptr) return 2;
  return std::strcmp(baseline, "avx2") == 0 ? 1 : 0;
}

}  // namespace

bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return AllowedWidth() >= 1 && __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

bool HasAvx512() {
  static const bool has = [] {
    __builtin_cpu_init();
    return AllowedWidth() >= 2 && HasAvx2() && __builtin_cpu_supports("avx512f") != 0 &&
           __builtin_cpu_supports("avx512bw") != 0;
  }();
  return has;
}
#endif

}  // namespace lrit::rice_detail

int32_t CRiceDecompression::WriteSamples(const uint32_t* values, uint8_t* out) {
  m_outPtr = out;
  int32_t count = m_pixelsPerLine;
  if (Capacity() < count) {
    count = Capacity();
  }
  if (m_nnPreprocess == 1) {
    WriteSamplesNN(values, count);
  } else {
    m_outPtr = WithStore(m_bytesPerSample, m_msbFirst, [&](auto store) {
      return StorePlain(values, count, m_outPtr, store);
    });
  }
  return static_cast<int32_t>(m_outPtr - out);
}

void CRiceDecompression::WriteSamplesNN(const uint32_t* values, int32_t count) {
  m_outPtr = WithStore(m_bytesPerSample, m_msbFirst, [&](auto store) {
    return StoreMapped(values, count, m_maxSample, m_outPtr, store);
  });
}
