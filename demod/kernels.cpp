#include "demod/kernels.h"

#include <cstdlib>

namespace lrit::demod {

#if defined(LRIT_DEMOD_AVX2)
// kernels_avx2.cpp, built with -mavx2 -mfma and called only after the check below.
const Kernels& Avx2Kernels();
#endif
#if defined(LRIT_DEMOD_NEON)
const Kernels& NeonKernels();  // kernels_neon.cpp: NEON is in every 64-bit ARM processor
#endif

namespace {

void FirPortable(const cf* in, std::size_t count, std::size_t step, const float* taps2,
                 std::size_t taps, cf* out) {
  const float* x = reinterpret_cast<const float*>(in);
  for (std::size_t i = 0; i < count; ++i) {
    const float* p = x + 2 * i * step;
    float re = 0, im = 0;
    for (std::size_t k = 0; k < taps; ++k) {
      re += taps2[2 * k] * p[2 * k];
      im += taps2[2 * k] * p[2 * k + 1];
    }
    out[i] = {re, im};
  }
}

cf RotatePortable(const cf* in, std::size_t count, cf offset, cf phasor, cf rotation, cf* out) {
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = (in[i] - offset) * phasor;
    phasor *= rotation;
  }
  // The recursion loses magnitude slowly in float: put it back on the unit circle.
  return phasor / std::abs(phasor);
}

void MomentsPortable(const cf* in, std::size_t count, cf* sum, float* power) {
  float re = 0, im = 0, p = 0;
  for (std::size_t i = 0; i < count; ++i) {
    re += in[i].real();
    im += in[i].imag();
    p += std::norm(in[i]);
  }
  *sum = {re, im};
  *power = p;
}

}  // namespace

const Kernels& Kernels::Portable() {
  static const Kernels k{"portable", FirPortable, RotatePortable, MomentsPortable};
  return k;
}

const Kernels& Kernels::Best() {
  static const Kernels* best = [] {
    if (std::getenv("LRIT_DEMOD_BASELINE") != nullptr) return &Portable();
#if defined(LRIT_DEMOD_AVX2)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return &Avx2Kernels();
#endif
#if defined(LRIT_DEMOD_NEON)
    return &NeonKernels();
#endif
    return &Portable();
  }();
  return *best;
}

}  // namespace lrit::demod
