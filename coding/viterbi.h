// The inner code's decoder: a Viterbi decoder for the K=7, rate 1/2 convolutional code of
// CCSDS 131.0-B-3 section 3 (G1 = 171, G2 = 133 octal, G1's symbol first), as the GOES-R
// and GK-2A downlinks send it, with neither symbol inverted. It reads soft symbols as
// coding/soft_symbols.h defines them.
//
// One forward pass per input keeps 64 path metrics in 16-bit lanes (portable C++, SSE2 and
// AVX2 on amd64, NEON on arm64): every path computes the same metrics and makes the same
// decisions, so every path decodes the same bits. The decisions are kept as one 64-bit
// mask per decoded bit and traced back once from the best state after the last pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lrit::coding {

// The forward pass's implementations. portable runs everywhere; the others where the
// processor has them.
enum class viterbi_path { portable, sse2, avx2, neon };

// "portable", "sse2", "avx2" or "neon".
const char* ViterbiPathName(viterbi_path path);

// The paths this processor runs, portable first and the widest last.
std::vector<viterbi_path> AvailableViterbiPaths();

// The fastest available path, chosen once: avx2, else sse2, on amd64; neon on arm64.
viterbi_path BestViterbiPath();

class ViterbiDecoder {
 public:
  // Throws std::invalid_argument for a path this processor does not run.
  explicit ViterbiDecoder(viterbi_path path = BestViterbiPath());

  viterbi_path path() const { return m_path; }

  // Decodes symbols.size() / 2 bits from (G1, G2) symbol pairs, starting from an unknown
  // encoder state (all states equally likely) and tracing back from the best state after
  // the last pair. bits[i] is 0 or 1; bits.size() must be at least symbols.size() / 2
  // (std::invalid_argument otherwise). Returns the number of bits written. Any size works
  // (also 0; of an odd count the last lone symbol is ignored). Reuses its buffers: one
  // decoder per thread.
  size_t Decode(std::span<const int8_t> symbols, std::span<uint8_t> bits);

 private:
  viterbi_path m_path;
  std::vector<uint64_t> m_decisions;  // one mask per decoded bit (detail/viterbi_paths.h)
};

// Re-encodes `bits` (as Decode returned them for these `symbols`) and counts the symbols
// whose hard decision (the sign; 0 counts as wrong) differs from the re-encoded one, over
// the symbol pairs of bits [first, first + count), clipped to the bits and pairs given.
// Pairs of the first 6 bits are never counted (their encoder state is not known). The
// count is the channel's symbol errors the decoder corrected in that range.
unsigned CountCorrectedSymbols(std::span<const int8_t> symbols, std::span<const uint8_t> bits,
                               size_t first, size_t count);

}  // namespace lrit::coding
