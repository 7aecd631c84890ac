// The demodulator's loops in 256-bit vectors: four complex samples per register.
#include <immintrin.h>

#include <cmath>

#include "demod/kernels.h"

namespace lrit::demod {
namespace {

// Adds the two complex values held in each 128-bit half and both halves: re, im.
inline cf Reduce(__m256 acc) {
  // With lanes 1 to 8, the halves add to (6, 8, 10, 12), and folding that once more gives (16,
  // 20).
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));  // (re0+re1, im0+im1)
  alignas(16) float v[4];
  _mm_store_ps(v, s);
  return {v[0], v[1]};
}

void FirAvx2(const cf* in, std::size_t count, std::size_t step, const float* taps2,
             std::size_t taps, cf* out) {
  const float* x = reinterpret_cast<const float*>(in);
  // Taps are taken eight at a time, then four, then singly: 23 taps run as 16, 4 and 3.
  const std::size_t full = taps & ~std::size_t{7};
  for (std::size_t i = 0; i < count; ++i) {
    const float* p = x + 2 * i * step;
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
    std::size_t k = 0;
    for (; k < full; k += 8) {
      a0 = _mm256_fmadd_ps(_mm256_loadu_ps(taps2 + 2 * k), _mm256_loadu_ps(p + 2 * k), a0);
      a1 = _mm256_fmadd_ps(_mm256_loadu_ps(taps2 + 2 * k + 8), _mm256_loadu_ps(p + 2 * k + 8), a1);
    }
    if (k + 4 <= taps) {
      a0 = _mm256_fmadd_ps(_mm256_loadu_ps(taps2 + 2 * k), _mm256_loadu_ps(p + 2 * k), a0);
      k += 4;
    }
    cf sum = Reduce(_mm256_add_ps(a0, a1));
    float re = sum.real(), im = sum.imag();
    for (; k < taps; ++k) {
      re += taps2[2 * k] * p[2 * k];
      im += taps2[2 * k] * p[2 * k + 1];
    }
    out[i] = {re, im};
  }
}

// (a.re, a.im) * (b.re, b.im) for four complex values at once.
inline __m256 ComplexMul(__m256 a, __m256 b) {
  const __m256 br = _mm256_moveldup_ps(b);  // b.re b.re
  const __m256 bi = _mm256_movehdup_ps(b);  // b.im b.im
  const __m256 as = _mm256_permute_ps(a, 0xB1);  // a.im a.re
  // Subtracts in the even lanes and adds in the odd ones: (1 + 2i)(3 + 4i) gives 1*3 - 2*4 = -5
  // and 2*3 + 1*4 = 10.
  return _mm256_fmaddsub_ps(a, br, _mm256_mul_ps(as, bi));
}

cf RotateAvx2(const cf* in, std::size_t count, cf offset, cf phasor, cf rotation, cf* out) {
  std::size_t i = 0;
  const __m256 off = _mm256_setr_ps(offset.real(), offset.imag(), offset.real(), offset.imag(), offset.real(),
                                    offset.imag(), offset.real(), offset.imag());
  if (count >= 4) {
    // The four lanes start one sample apart, at phasor times rotation^0 to rotation^3, so each of
    // them advances by rotation^4 per vector.
    alignas(32) cf start[4];
    cf p = phasor;
    for (int j = 0; j < 4; ++j) {
      start[j] = p;
      p *= rotation;
    }
    const cf r4 = rotation * rotation * rotation * rotation;
    const __m256 step = _mm256_setr_ps(r4.real(), r4.imag(), r4.real(), r4.imag(), r4.real(),
                                       r4.imag(), r4.real(), r4.imag());
    __m256 ph = _mm256_load_ps(reinterpret_cast<const float*>(start));
    const float* x = reinterpret_cast<const float*>(in);
    float* y = reinterpret_cast<float*>(out);
    for (; i + 4 <= count; i += 4) {
      _mm256_storeu_ps(y + 2 * i, ComplexMul(_mm256_sub_ps(_mm256_loadu_ps(x + 2 * i), off), ph));
      ph = ComplexMul(ph, step);
    }
    _mm256_store_ps(reinterpret_cast<float*>(start), ph);
    // Lane 0 now holds the phasor of sample i, the first one not yet written, so the scalar loop
    // carries on without a phase jump.
    phasor = start[0];
  }
  for (; i < count; ++i) {
    out[i] = (in[i] - offset) * phasor;
    phasor *= rotation;
  }
  // Rounding moves the repeated products off magnitude 1; dividing once per call keeps the error
  // from building up when the result is passed to the next call. The phasor must not be zero.
  return phasor / std::abs(phasor);
}

void MomentsAvx2(const cf* in, std::size_t count, cf* sum, float* power) {
  const float* x = reinterpret_cast<const float*>(in);
  __m256 acc = _mm256_setzero_ps(), total = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256 v = _mm256_loadu_ps(x + 2 * i);
    acc = _mm256_fmadd_ps(v, v, acc);
    total = _mm256_add_ps(total, v);
  }
  // acc keeps the squares of re and im in alternating lanes, so Reduce yields their two sums and
  // the power is both together.
  const cf p = Reduce(acc);
  float pw = p.real() + p.imag();
  cf s = Reduce(total);
  for (; i < count; ++i) {
    pw += std::norm(in[i]);
    s += in[i];
  }
  *sum = s;
  *power = pw;
}

}  // namespace

const Kernels& Avx2Kernels() {
  static const Kernels k{"avx2", FirAvx2, RotateAvx2, MomentsAvx2};
  return k;
}

}  // namespace lrit::demod
