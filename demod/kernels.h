// The demodulator's inner loops, each in a portable form and, where the processor has
// them, in wider vectors. The set is chosen once per Demodulator (Kernels::Best()), so
// that the portable path stays reachable on every machine: tests run both on one input.
#pragma once

#include <complex>
#include <cstddef>

namespace lrit::demod {

using cf = std::complex<float>;

struct Kernels {
  const char* name;
  // out[i] = sum_k taps2[2k] * in[i * step + k] for k < taps, i < count. `taps2` holds
  // each real tap twice (t0 t0 t1 t1 ...), as the vector paths multiply interleaved I/Q;
  // the input holds (count - 1) * step + taps samples.
  void (*fir)(const cf* in, std::size_t count, std::size_t step, const float* taps2,
              std::size_t taps, cf* out);
  // out[i] = (in[i] - offset) * phasor * rotation^i; returns the phasor advanced by
  // rotation^count, back on the unit circle.
  cf (*rotate)(const cf* in, std::size_t count, cf offset, cf phasor, cf rotation, cf* out);
  // The sum of in[i] and the sum of |in[i]|^2.
  void (*moments)(const cf* in, std::size_t count, cf* sum, float* power);

  static const Kernels& Portable();
  // The widest set this processor runs (AVX2 with FMA on x86-64, NEON on 64-bit ARM), or
  // the portable one where there is none or LRIT_DEMOD_BASELINE is set in the environment.
  static const Kernels& Best();
};

}  // namespace lrit::demod
