// Decodes one frame's window (as bench-viterbi does) a given number of times with a given
// path, for counting the instructions a path takes per decoded bit where its time cannot
// be measured: under qemu-user, on the arm64 tree (scripts/count-viterbi-instructions.sh).
//   viterbi-count PATH WINDOWS
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "coding/viterbi.h"
#include "tests/support/convolutional.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: viterbi-count PATH WINDOWS\n");
    return 2;
  }
  constexpr size_t WINDOW_BITS = 8192 + 2 * 100;
  for (lrit::coding::viterbi_path path : lrit::coding::AvailableViterbiPaths()) {
    if (std::strcmp(argv[1], lrit::coding::ViterbiPathName(path)) != 0) continue;
    const std::vector<int8_t> symbols = lrit_test::NoisySymbols(
        lrit_test::ConvolutionalEncode(lrit_test::RandomBits(WINDOW_BITS, 2)), 2.0, 3);
    lrit::coding::ViterbiDecoder decoder(path);
    std::vector<uint8_t> bits(WINDOW_BITS);
    unsigned ones = 0;
    for (long n = std::atol(argv[2]); n > 0; --n) {
      decoder.Decode(symbols, bits);
      ones += bits[n % WINDOW_BITS];
    }
    std::printf("%s %zu bits per window %u\n", argv[1], WINDOW_BITS, ones);
    return 0;
  }
  std::fprintf(stderr, "viterbi-count: no path %s here\n", argv[1]);
  return 1;
}
