// The inverse prediction mapping of the Rice decoder's sample output in NEON (Advanced
// SIMD) vectors, for 64-bit ARM: the Raspberry Pi 3 and later with a 64-bit system.
// NEON is part of every such processor, so no run-time check is needed; UseNeon lets the
// tests turn it off. The SSE2 form of the same step, and the reasoning behind the check,
// are in sample_output.cpp.
//
// Covered by tests/rice/unit_test.cpp and tests/rice/differential_test.cpp under
// emulation in the arm64 build tree (make test-arm64); the baseline run of the same tests
// (LRIT_RICE_BASELINE=1) covers the portable form on the same processor.

#include "rice/detail/mapping_wide.h"

#if RICE_NEON
#include <arm_neon.h>

#include <cstdlib>

namespace lrit::rice_detail {

namespace {

// Sums of the lanes before and at each lane: three shifted adds (log2 of 8).
inline int16x8_t PrefixSum(int16x8_t step) {
  const int16x8_t zero = vdupq_n_s16(0);
  int16x8_t t = vaddq_s16(step, vextq_s16(zero, step, 7));
  t = vaddq_s16(t, vextq_s16(zero, t, 6));
  return vaddq_s16(t, vextq_s16(zero, t, 4));
}

// The unit-delay step of each residual: +delta/2 for even ones, -(delta+1)/2 for odd
// ones (CCSDS 121.0-B-2 section 4.3.2, away from the bounds).
inline int16x8_t Step(int16x8_t d) {
  const int16x8_t odd = vnegq_s16(vandq_s16(d, vdupq_n_s16(1)));
  return veorq_s16(vshrq_n_s16(d, 1), odd);
}

}  // namespace

bool UseNeon() {
  static const bool use = std::getenv("LRIT_RICE_BASELINE") == nullptr;
  return use;
}

template <int kBytes, bool kMsb>
mapped_at StoreMappedNarrowNeon(const uint32_t* values, int32_t count, int64_t maxSample,
                                mapped_at from) {
  const int16x8_t twiceMax = vdupq_n_s16(static_cast<int16_t>(2 * maxSample));
  const int16x8_t zero = vdupq_n_s16(0);
  int16x8_t carry = vdupq_n_s16(static_cast<int16_t>(from.x));
  int32_t at = from.i;
  uint8_t* out = from.o;
  while (at + 16 <= count) {
    const uint32x4_t a0 = vld1q_u32(values + at);
    const uint32x4_t a1 = vld1q_u32(values + at + 4);
    const uint32x4_t a2 = vld1q_u32(values + at + 8);
    const uint32x4_t a3 = vld1q_u32(values + at + 12);
    // Residuals of 2^15 or more do not fit the 16-bit lanes: the exact rule takes them.
    const uint32x4_t any = vorrq_u32(vorrq_u32(a0, a1), vorrq_u32(a2, a3));
    if (vmaxvq_u32(any) >= 0x8000u) break;
    const int16x8_t d0 = vreinterpretq_s16_u16(vcombine_u16(vmovn_u32(a0), vmovn_u32(a1)));
    const int16x8_t d1 = vreinterpretq_s16_u16(vcombine_u16(vmovn_u32(a2), vmovn_u32(a3)));
    const int16x8_t step0 = Step(d0);
    const int16x8_t step1 = Step(d1);
    const int16x8_t sum0 = vaddq_s16(PrefixSum(step0), carry);
    const int16x8_t sum1 = vaddq_s16(PrefixSum(step1), vdupq_laneq_s16(sum0, 7));
    // Good: delta <= 2 * prediction and delta + 2 * prediction <= 2 * maxSample (the sum
    // saturating, so that it cannot wrap round).
    const int16x8_t p0 = vsubq_s16(sum0, step0);
    const int16x8_t p1 = vsubq_s16(sum1, step1);
    const int16x8_t twice0 = vaddq_s16(p0, p0);
    const int16x8_t twice1 = vaddq_s16(p1, p1);
    const uint16x8_t bad = vorrq_u16(
        vorrq_u16(vcgtq_s16(vqaddq_s16(d0, twice0), twiceMax), vcgtq_s16(vsubq_s16(d0, twice0), zero)),
        vorrq_u16(vcgtq_s16(vqaddq_s16(d1, twice1), twiceMax), vcgtq_s16(vsubq_s16(d1, twice1), zero)));
    if (vmaxvq_u16(bad) != 0) break;
    if constexpr (kBytes == 1) {
      vst1q_u8(out, vcombine_u8(vqmovun_s16(sum0), vqmovun_s16(sum1)));
    } else if constexpr (kMsb) {
      vst1q_u8(out, vrev16q_u8(vreinterpretq_u8_s16(sum0)));
      vst1q_u8(out + 16, vrev16q_u8(vreinterpretq_u8_s16(sum1)));
    } else {
      vst1q_s16(reinterpret_cast<int16_t*>(out), sum0);
      vst1q_s16(reinterpret_cast<int16_t*>(out + 16), sum1);
    }
    out += 16 * kBytes;
    at += 16;
    carry = vdupq_laneq_s16(sum1, 7);
  }
  return {static_cast<uint16_t>(vgetq_lane_s16(carry, 0)), at, out};
}

template mapped_at StoreMappedNarrowNeon<1, false>(const uint32_t*, int32_t, int64_t, mapped_at);
template mapped_at StoreMappedNarrowNeon<2, true>(const uint32_t*, int32_t, int64_t, mapped_at);
template mapped_at StoreMappedNarrowNeon<2, false>(const uint32_t*, int32_t, int64_t, mapped_at);

}  // namespace lrit::rice_detail
#endif
