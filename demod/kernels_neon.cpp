// The demodulator's loops in NEON vectors (every 64-bit ARM processor has them): two
// complex samples per register.
#include <arm_neon.h>

#include <cmath>

#include "demod/kernels.h"

namespace lrit::demod {
namespace {

void FirNeon(const cf* in, std::size_t count, std::size_t step, const float* taps2, std::size_t taps,
             cf* out) {
  const float* x = reinterpret_cast<const float*>(in);
  for (std::size_t i = 0; i < count; ++i) {
    const float* p = x + 2 * i * step;
    float32x4_t a0 = vdupq_n_f32(0), a1 = vdupq_n_f32(0);
    std::size_t k = 0;
    // Each pass takes four taps in two registers, which leaves at most three for the scalar loop:
    // 23 taps run as 20 and 3.
    for (; k + 4 <= taps; k += 4) {
      a0 = vfmaq_f32(a0, vld1q_f32(taps2 + 2 * k), vld1q_f32(p + 2 * k));
      a1 = vfmaq_f32(a1, vld1q_f32(taps2 + 2 * k + 4), vld1q_f32(p + 2 * k + 4));
    }
    const float32x4_t a = vaddq_f32(a0, a1);
    // Adding the low and high pairs keeps the real sum in lane 0 and the imaginary sum in lane 1,
    // where the scalar loop picks them up.
    const float32x2_t s = vadd_f32(vget_low_f32(a), vget_high_f32(a));
    float re = vget_lane_f32(s, 0), im = vget_lane_f32(s, 1);
    for (; k < taps; ++k) {
      re += taps2[2 * k] * p[2 * k];
      im += taps2[2 * k] * p[2 * k + 1];
    }
    out[i] = {re, im};
  }
}

// a * b for two complex values at once.
inline float32x4_t ComplexMul(float32x4_t a, float32x4_t b) {
  const float32x4_t br = vtrn1q_f32(b, b);            // b.re b.re
  const float32x4_t bi = vtrn2q_f32(b, b);            // b.im b.im
  const float32x4_t as = vrev64q_f32(a);              // a.im a.re
  // Negating the even lanes turns the final multiply-add into the subtraction that the real part
  // needs: a.re * b.re - a.im * b.im, beside a.im * b.re + a.re * b.im.
  const float32x4_t sign = {-1.0f, 1.0f, -1.0f, 1.0f};
  return vfmaq_f32(vmulq_f32(a, br), vmulq_f32(as, sign), bi);
}

cf RotateNeon(const cf* in, std::size_t count, cf offset, cf phasor, cf rotation, cf* out) {
  std::size_t i = 0;
  const float32x4_t off = {offset.real(), offset.imag(), offset.real(), offset.imag()};
  if (count >= 2) {
    // The two lanes start one sample apart, so both advance by rotation squared per vector.
    const cf second = phasor * rotation;
    const cf r2 = rotation * rotation;
    float32x4_t ph = {phasor.real(), phasor.imag(), second.real(), second.imag()};
    const float32x4_t step = {r2.real(), r2.imag(), r2.real(), r2.imag()};
    const float* x = reinterpret_cast<const float*>(in);
    float* y = reinterpret_cast<float*>(out);
    for (; i + 2 <= count; i += 2) {
      vst1q_f32(y + 2 * i, ComplexMul(vsubq_f32(vld1q_f32(x + 2 * i), off), ph));
      ph = ComplexMul(ph, step);
    }
    // Lane 0 stands at sample i. For a count of 5, two vector passes leave i at 4 and this lane at
    // phasor * rotation^4, which is what the last sample needs.
    phasor = {vgetq_lane_f32(ph, 0), vgetq_lane_f32(ph, 1)};
  }
  for (; i < count; ++i) {
    out[i] = (in[i] - offset) * phasor;
    phasor *= rotation;
  }
  // Done even when count is 0, so the returned phasor has magnitude 1 whichever loops ran; a zero
  // phasor has no direction to keep and must not be passed in.
  return phasor / std::abs(phasor);
}

void MomentsNeon(const cf* in, std::size_t count, cf* sum, float* power) {
  const float* x = reinterpret_cast<const float*>(in);
  float32x4_t acc = vdupq_n_f32(0), total = vdupq_n_f32(0);
  std::size_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const float32x4_t v = vld1q_f32(x + 2 * i);
    acc = vfmaq_f32(acc, v, v);
    total = vaddq_f32(total, v);
  }
  // Power needs no split into re and im, so all four lanes are added at once; total below must
  // keep the two apart.
  float pw = vaddvq_f32(acc);
  const float32x2_t t = vadd_f32(vget_low_f32(total), vget_high_f32(total));
  cf s{vget_lane_f32(t, 0), vget_lane_f32(t, 1)};
  for (; i < count; ++i) {
    pw += std::norm(in[i]);
    s += in[i];
  }
  *sum = s;
  *power = pw;
}

}  // namespace

const Kernels& NeonKernels() {
  static const Kernels k{"neon", FirNeon, RotateNeon, MomentsNeon};
  return k;
}

}  // namespace lrit::demod
