// The Viterbi decoder's forward pass in NEON (every 64-bit ARM processor): the 64 metrics
// in eight vectors of 8 int16, states 0..31 in low[] and 32..63 in high[], so that lane k of
// low[g] and high[g] are the two predecessors j = 8g + k and j + 32 of states 2j and 2j + 1.
#include <arm_neon.h>

#include "coding/detail/viterbi_paths.h"

namespace lrit::coding::detail {

void ForwardNeon(const int8_t* symbols, size_t pairs, uint64_t* decisions, int32_t* metrics) {
  int16x8_t sign1[4], sign2[4], low[4], high[4];
  for (int g = 0; g < 4; ++g) {
    sign1[g] = vld1q_s16(&BRANCH_SIGNS.g1[8 * g]);
    sign2[g] = vld1q_s16(&BRANCH_SIGNS.g2[8 * g]);
    low[g] = vdupq_n_s16(0);
    high[g] = vdupq_n_s16(0);
  }
  // A byte's weight in its half of the mask: the bytes become bits by pairwise sums.
  static const uint8_t WEIGHTS[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t weights = vld1q_u8(WEIGHTS);
  for (size_t i = 0; i < pairs; ++i) {
    const int16x8_t s1 = vdupq_n_s16(symbols[2 * i]);
    const int16x8_t s2 = vdupq_n_s16(symbols[2 * i + 1]);
    int16x8_t even[4], odd[4];
    uint16x8_t from_high_even[4], from_high_odd[4];
    for (int g = 0; g < 4; ++g) {
      const int16x8_t bm = vmlaq_s16(vmulq_s16(s1, sign1[g]), s2, sign2[g]);
      const int16x8_t low0 = vaddq_s16(low[g], bm);
      const int16x8_t high0 = vsubq_s16(high[g], bm);
      const int16x8_t low1 = vsubq_s16(low[g], bm);
      const int16x8_t high1 = vaddq_s16(high[g], bm);
      even[g] = vmaxq_s16(low0, high0);
      odd[g] = vmaxq_s16(low1, high1);
      from_high_even[g] = vcgtq_s16(high0, low0);
      from_high_odd[g] = vcgtq_s16(high1, low1);
    }
    // Bytes in state order (group g's even and odd states interleaved are states
    // 16g .. 16g + 15: trn1 takes one byte of each 16-bit mask, alternately), weighted, then
    // summed pairwise down to one byte per 8 states.
    uint8x16_t states[4];
    for (int g = 0; g < 4; ++g)
      states[g] = vandq_u8(vtrn1q_u8(vreinterpretq_u8_u16(from_high_even[g]),
                                     vreinterpretq_u8_u16(from_high_odd[g])),
                           weights);
    const uint8x16_t sums2 = vpaddq_u8(vpaddq_u8(states[0], states[1]), vpaddq_u8(states[2], states[3]));
    const uint8x16_t sums3 = vpaddq_u8(sums2, sums2);
    decisions[i] = vgetq_lane_u64(vreinterpretq_u64_u8(sums3), 0);
    for (int g = 0; g < 2; ++g) {
      low[2 * g] = vzip1q_s16(even[g], odd[g]);
      low[2 * g + 1] = vzip2q_s16(even[g], odd[g]);
      high[2 * g] = vzip1q_s16(even[g + 2], odd[g + 2]);
      high[2 * g + 1] = vzip2q_s16(even[g + 2], odd[g + 2]);
    }
    if ((i + 1) % VITERBI_RENORMALISE_STEPS == 0) {
      const int16x8_t reference = vdupq_laneq_s16(low[0], 0);
      for (int g = 0; g < 4; ++g) {
        low[g] = vsubq_s16(low[g], reference);
        high[g] = vsubq_s16(high[g], reference);
      }
    }
  }
  int16_t out[64];
  for (int g = 0; g < 4; ++g) {
    vst1q_s16(&out[8 * g], low[g]);
    vst1q_s16(&out[32 + 8 * g], high[g]);
  }
  for (int s = 0; s < 64; ++s) metrics[s] = out[s];
}

}  // namespace lrit::coding::detail
