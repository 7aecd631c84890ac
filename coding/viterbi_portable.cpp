// The Viterbi decoder's forward pass in plain C++, for every processor: the reference the
// vector passes match bit for bit (detail/viterbi_paths.h).
#include <algorithm>
#include <array>

#include "coding/detail/viterbi_paths.h"

namespace lrit::coding::detail {

void ForwardPortable(const int8_t* symbols, size_t pairs, uint64_t* decisions, int32_t* metrics) {
  std::array<int32_t, 64> pm{};
  std::array<int32_t, 64> next{};
  for (size_t i = 0; i < pairs; ++i) {
    const int32_t s1 = symbols[2 * i];
    const int32_t s2 = symbols[2 * i + 1];
    uint64_t mask = 0;
    for (unsigned j = 0; j < 32; ++j) {
      const int32_t bm = BRANCH_SIGNS.g1[j] * s1 + BRANCH_SIGNS.g2[j] * s2;
      const int32_t low0 = pm[j] + bm;        // to 2j from j
      const int32_t high0 = pm[j + 32] - bm;  // to 2j from j + 32
      const int32_t low1 = pm[j] - bm;        // to 2j + 1 from j
      const int32_t high1 = pm[j + 32] + bm;  // to 2j + 1 from j + 32
      const bool d0 = high0 > low0;
      const bool d1 = high1 > low1;
      next[2 * j] = d0 ? high0 : low0;
      next[2 * j + 1] = d1 ? high1 : low1;
      mask |= uint64_t{d0} << (2 * j) | uint64_t{d1} << (2 * j + 1);
    }
    decisions[i] = mask;
    pm = next;
    if ((i + 1) % VITERBI_RENORMALISE_STEPS == 0) {
      const int32_t reference = pm[0];
      for (int32_t& m : pm) m -= reference;
    }
  }
  std::copy(pm.begin(), pm.end(), metrics);
}

}  // namespace lrit::coding::detail
