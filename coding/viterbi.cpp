// The Viterbi decoder's choice of forward pass, the traceback and the corrections count.
// The forward passes are in viterbi_portable.cpp, viterbi_sse2.cpp, viterbi_avx2.cpp and
// viterbi_neon.cpp; detail/viterbi_paths.h tells what they share.
#include "coding/viterbi.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "coding/detail/viterbi_paths.h"

namespace lrit::coding {

namespace {

// Combines what was compiled in with what the processor reports, so a path left out of the build
// is refused even where the hardware has it. The constructor relies on this check before Decode
// picks a pass.
bool Runs(viterbi_path path) {
  switch (path) {
    case viterbi_path::portable:
      return true;
    case viterbi_path::sse2:
#if defined(__x86_64__)
      return true;
#else
      return false;
#endif
    case viterbi_path::avx2:
#if defined(LRIT_VITERBI_AVX2)
      static const bool has_avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
      }();
      return has_avx2;
#else
      return false;
#endif
    case viterbi_path::neon:
#if defined(__aarch64__)
      return true;
#else
      return false;
#endif
  }
  return false;
}

// The preprocessor removes the cases this build lacks, and default then gives portable for them;
// the constructor has already refused such paths, so Decode gets the pass it was built for.
detail::viterbi_forward Forward(viterbi_path path) {
  switch (path) {
#if defined(__x86_64__)
    case viterbi_path::sse2:
      return detail::ForwardSse2;
#endif
#if defined(LRIT_VITERBI_AVX2)
    case viterbi_path::avx2:
      return detail::ForwardAvx2;
#endif
#if defined(__aarch64__)
    case viterbi_path::neon:
      return detail::ForwardNeon;
#endif
    default:
      return detail::ForwardPortable;
  }
}

}  // namespace

const char* ViterbiPathName(viterbi_path path) {
  switch (path) {
    case viterbi_path::portable:
      return "portable";
    case viterbi_path::sse2:
      return "sse2";
    case viterbi_path::avx2:
      return "avx2";
    case viterbi_path::neon:
      return "neon";
  }
  return "?";
}

std::vector<viterbi_path> AvailableViterbiPaths() {
  std::vector<viterbi_path> paths;
  for (viterbi_path path :
       {viterbi_path::portable, viterbi_path::sse2, viterbi_path::avx2, viterbi_path::neon})
    if (Runs(path)) paths.push_back(path);
  return paths;
}

viterbi_path BestViterbiPath() {
  // back() relies on the list running from portable to the widest; portable always runs, so the
  // list is never empty.
  static const viterbi_path best = AvailableViterbiPaths().back();
  return best;
}

ViterbiDecoder::ViterbiDecoder(viterbi_path path) : m_path(path) {
  if (!Runs(path))
    throw std::invalid_argument(std::string("Viterbi path not available on this processor: ") +
                                ViterbiPathName(path));
}

size_t ViterbiDecoder::Decode(std::span<const int8_t> symbols, std::span<uint8_t> bits) {
  const size_t pairs = symbols.size() / 2;
  if (bits.size() < pairs)
    throw std::invalid_argument("Viterbi output holds fewer bits than the symbol pairs given");
  if (pairs == 0) return 0;
  // Grows only, so later calls reuse the memory; entries past `pairs` may be stale, but the
  // traceback starts at pairs - 1 and never reads them.
  if (m_decisions.size() < pairs) m_decisions.resize(pairs);
  int32_t metrics[64];
  Forward(m_path)(symbols.data(), pairs, m_decisions.data(), metrics);
  unsigned state = 0;
  // The strict comparison keeps the lowest state on a tie.
  for (unsigned s = 1; s < 64; ++s)
    if (metrics[s] > metrics[state]) state = s;
  // Each step back: the state's newest bit is the decoded one, its decision the oldest bit
  // of the state before.
  const uint64_t* decisions = m_decisions.data();
  for (size_t i = pairs; i-- > 0;) {
    bits[i] = static_cast<uint8_t>(state & 1);
    // The predecessors of a state are state >> 1 and that plus 32, and the decision bit picks one.
    // From state 5 the decoded bit is 1; decision 0 leads back to state 2, decision 1 to state 34.
    state = (state >> 1) | static_cast<unsigned>(decisions[i] >> state & 1) << 5;
  }
  return pairs;
}

unsigned CountCorrectedSymbols(std::span<const int8_t> symbols, std::span<const uint8_t> bits,
                               size_t first, size_t count) {
  size_t end = std::min(bits.size(), symbols.size() / 2);
  if (first >= end) return 0;
  // Clipping count to end - first before adding keeps first + count from overflowing, so a huge
  // count simply means up to the end.
  end = std::min(end, first + std::min(count, end - first));
  // The register of bit i holds bits i - 6 .. i, the newest in bit 0: known from bit 6 on.
  const size_t begin = std::max<size_t>(first, 6);
  if (begin >= end) return 0;
  unsigned reg = 0;
  // Loads the six bits before `begin`, so the first counted pair already sees a full register:
  // with first = 10 these are bits 4 to 9, and the loop below shifts in bit 10.
  for (size_t i = begin - 6; i < begin; ++i) reg = reg << 1 | (bits[i] & 1u);
  unsigned wrong = 0;
  for (size_t i = begin; i < end; ++i) {
    reg = (reg << 1 | (bits[i] & 1u)) & 0x7F;
    const int8_t s1 = symbols[2 * i];
    const int8_t s2 = symbols[2 * i + 1];
    const bool one1 = detail::Parity7(reg & detail::VITERBI_G1) != 0;
    const bool one2 = detail::Parity7(reg & detail::VITERBI_G2) != 0;
    // A negative symbol reads as 1: -3 against a re-encoded 0 counts as wrong, while 0 counts
    // whatever was re-encoded.
    wrong += (s1 == 0 || (s1 < 0) != one1) ? 1u : 0u;
    wrong += (s2 == 0 || (s2 < 0) != one2) ? 1u : 0u;
  }
  return wrong;
}

}  // namespace lrit::coding
