// Demodulates the first SAMPLES samples of a cs8 file with one kernel set, for counting
// the instructions the demodulator takes per sample where its time cannot be measured:
// under qemu-user, on the arm64 tree (scripts/measure-demod.sh). The difference between
// two counts of different lengths, both past the carrier search, is the cost of tracking.
//   demod-count portable|best DOWNLINK SAMPLE_RATE FILE.cs8 SAMPLES
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "coding/soft_symbols.h"
#include "demod/demodulator.h"
#include "demod/sample_format.h"

namespace {

class CountSymbols : public lrit::coding::SoftSymbolSink {
 public:
  void Symbols(std::span<const int8_t> symbols) override {
    count += symbols.size();
    for (const int8_t s : symbols) negative += s < 0;
  }
  std::size_t count = 0, negative = 0;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace lrit;
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: demod-count portable|best DOWNLINK SAMPLE_RATE FILE.cs8 SAMPLES\n");
    return 2;
  }
  const coding::downlink* link = coding::FindDownlink(argv[2]);
  if (link == nullptr) return std::fprintf(stderr, "demod-count: no downlink %s\n", argv[2]), 2;
  std::ifstream in(argv[4], std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  const std::size_t wanted = std::strtoull(argv[5], nullptr, 10);
  if (bytes.size() < 2 * wanted)
    return std::fprintf(stderr, "demod-count: the file is too short\n"), 2;
  std::vector<std::complex<float>> samples(wanted);
  demod::ConvertSamples(demod::sample_format::cs8, std::span(bytes).first(2 * wanted), samples);
  demod::demod_options options;
  options.kernels =
      std::strcmp(argv[1], "portable") == 0 ? &demod::Kernels::Portable() : &demod::Kernels::Best();
  CountSymbols sink;
  demod::Demodulator d(*link, std::atof(argv[3]), sink, options);
  constexpr std::size_t kBlock = 16384;  // as lrit-decode hands them over
  for (std::size_t i = 0; i < samples.size(); i += kBlock)
    d.Samples(std::span(samples).subspan(i, std::min(kBlock, samples.size() - i)));
  std::printf("%s %zu samples %zu symbols %s\n", options.kernels->name, samples.size(), sink.count,
              demod::LockStateName(d.Figures().state));
  return 0;
}
