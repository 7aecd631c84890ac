// What the Viterbi decoder's forward passes share (viterbi.cpp and viterbi_<path>.cpp).
//
// The trellis: the encoder state is the last 6 input bits, the newest in bit 0, so that
// bit b moves state s to ((s << 1) | b) & 63 through the 7-bit register (s << 1) | b, and
// the symbols are the parities of that register masked with G1 and G2 taken newest tap
// first (171 octal reads 0x4F, 133 octal 0x6D). States j and j + 32 (j < 32) lead to
// 2j and 2j + 1; both generators tap the newest and the oldest bit, so the four branches
// of that butterfly carry one symbol pair and its complement.
//
// The metric: the correlation of the branch's expected signs with the soft symbols
// (+s for an expected 0, -s for a 1), maximised. A branch adds at most 256 in magnitude,
// so the branches of one step differ by at most 512; every state at step t is reachable
// from the best one at step t - 6, so the metrics never spread by more than 6 * 512.
// Every 64 steps the passes subtract state 0's metric from all, which keeps every metric
// within +-(3072 + 65 * 256) of zero, well inside int16: no metric ever saturates, so every
// path makes exactly the decisions of an exact-integer decoder. A tie keeps the
// predecessor whose oldest bit is 0.
//
// A decision mask has bit s set when state s was reached from its predecessor with the
// oldest bit 1, (s >> 1) | 32, rather than from (s >> 1).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace lrit::coding::detail {

inline constexpr unsigned VITERBI_G1 = 0x4F;  // 171 octal, newest bit first
inline constexpr unsigned VITERBI_G2 = 0x6D;  // 133 octal, newest bit first
inline constexpr size_t VITERBI_RENORMALISE_STEPS = 64;

constexpr unsigned Parity7(unsigned v) {
  v &= 0x7F;
  v ^= v >> 4;
  v ^= v >> 2;
  v ^= v >> 1;
  return v & 1;
}

// The sign (+1 for an expected 0, -1 for a 1) of G1's and G2's symbol on the branch from
// state j < 32 with input 0; the butterfly's other branches are this or its negation.
struct branch_signs {
  std::array<int16_t, 32> g1;
  std::array<int16_t, 32> g2;
};
constexpr branch_signs MakeBranchSigns() {
  branch_signs s{};
  for (unsigned j = 0; j < 32; ++j) {
    s.g1[j] = Parity7(j << 1 & VITERBI_G1) != 0 ? -1 : 1;
    s.g2[j] = Parity7(j << 1 & VITERBI_G2) != 0 ? -1 : 1;
  }
  return s;
}
inline constexpr branch_signs BRANCH_SIGNS = MakeBranchSigns();

// A forward pass: for each of the `pairs` symbol pairs, one decision mask into
// decisions[i]; the final metrics of the 64 states into metrics (only their order
// matters: the best state is the one with the highest, the lowest index on a tie).
using viterbi_forward = void (*)(const int8_t* symbols, size_t pairs, uint64_t* decisions,
                                 int32_t* metrics);

void ForwardPortable(const int8_t* symbols, size_t pairs, uint64_t* decisions, int32_t* metrics);
#if defined(__x86_64__)
void ForwardSse2(const int8_t* symbols, size_t pairs, uint64_t* decisions, int32_t* metrics);
#endif
#if defined(LRIT_VITERBI_AVX2)
void ForwardAvx2(const int8_t* symbols, size_t pairs, uint64_t* decisions, int32_t* metrics);
#endif
#if defined(__aarch64__)
void ForwardNeon(const int8_t* symbols, size_t pairs, uint64_t* decisions, int32_t* metrics);
#endif

}  // namespace lrit::coding::detail
