// Decoded Mbit/s per core of each Viterbi path on one frame's window: a 1024-byte CADU's
// 8192 bits with 100 bits of context on either side, as the frame decoder decodes them,
// at 2 dB Es/N0. libfec's decoder (its portable one: Debian's amd64 build has no other,
// with the known start and end state it needs) runs on the same window for reference. Pin it to one core:
//   taskset -c 3 build/test/bin/bench-viterbi
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "coding/viterbi.h"
#include "tests/support/convolutional.h"

extern "C" {
#include <fec.h>
}

namespace {

constexpr size_t WINDOW_BITS = 8192 + 2 * 100;

const std::vector<int8_t>& WindowSymbols() {
  static const std::vector<int8_t> symbols = [] {
    std::vector<uint8_t> bits = lrit_test::RandomBits(WINDOW_BITS, 2);
    for (size_t i = WINDOW_BITS - 6; i < WINDOW_BITS; ++i) bits[i] = 0;  // libfec's tail
    return lrit_test::NoisySymbols(lrit_test::ConvolutionalEncode(bits), 2.0, 3);
  }();
  return symbols;
}

void Decode(benchmark::State& state, lrit::coding::viterbi_path path) {
  lrit::coding::ViterbiDecoder decoder(path);
  const std::vector<int8_t>& symbols = WindowSymbols();
  std::vector<uint8_t> bits(WINDOW_BITS);
  for (auto _ : state) {
    benchmark::DoNotOptimize(decoder.Decode(symbols, bits));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * WINDOW_BITS));
  state.counters["Mbit/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * WINDOW_BITS) / 1e6, benchmark::Counter::kIsRate);
}

// libfec's decoder through one of its paths' functions.
struct libfec_path {
  void* (*create)(int len);
  int (*init)(void* vp, int starting_state);
  int (*update)(void* vp, unsigned char* syms, int nbits);
  int (*chainback)(void* vp, unsigned char* data, unsigned int nbits, unsigned int endstate);
  void (*destroy)(void* vp);
  void (*set_polynomial)(int polys[2]);
};

void Libfec(benchmark::State& state, libfec_path fec) {
  const std::vector<int8_t>& symbols = WindowSymbols();
  std::vector<unsigned char> offset(symbols.size());  // libfec's offset binary, 0 a sure 0
  for (size_t i = 0; i < symbols.size(); ++i)
    offset[i] = static_cast<unsigned char>(128 - symbols[i]);
  int polys[2] = {V27POLYB, V27POLYA};
  fec.set_polynomial(polys);
  void* vp = fec.create(WINDOW_BITS - 6);
  std::vector<unsigned char> data(WINDOW_BITS / 8 + 1);
  for (auto _ : state) {
    fec.init(vp, 0);
    fec.update(vp, offset.data(), static_cast<int>(WINDOW_BITS));
    fec.chainback(vp, data.data(), WINDOW_BITS - 6, 0);
    benchmark::ClobberMemory();
  }
  fec.destroy(vp);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * WINDOW_BITS));
  state.counters["Mbit/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * WINDOW_BITS) / 1e6, benchmark::Counter::kIsRate);
}

const bool registered = [] {
  for (lrit::coding::viterbi_path path : lrit::coding::AvailableViterbiPaths())
    benchmark::RegisterBenchmark(
        (std::string("Viterbi/") + lrit::coding::ViterbiPathName(path)).c_str(),
        [path](benchmark::State& state) { Decode(state, path); });
  benchmark::RegisterBenchmark("Viterbi/libfec", Libfec,
                               libfec_path{create_viterbi27_port, init_viterbi27_port,
                                           update_viterbi27_blk_port, chainback_viterbi27_port,
                                           delete_viterbi27_port, set_viterbi27_polynomial_port});

  return true;
}();

}  // namespace

BENCHMARK_MAIN();
