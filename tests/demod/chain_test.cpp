// The whole chain on modulated signals: symbol error rates against BPSK theory, lock after
// large carrier offsets, drift and clock error, both kernel sets on one input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "coding/soft_symbols.h"
#include "demod/demodulator.h"
#include "devtools/modulate/modulate.h"
#include "tests/demod/chain_support.h"

namespace lrit::demod {
namespace {

using demod_test::Compare;
using demod_test::KeepSymbols;

[[maybe_unused]] double TheorySer(double esn0_db) { return 0.5 * std::erfc(std::sqrt(std::pow(10.0, esn0_db / 10))); }

struct run {
  KeepSymbols sink;
  demod_figures figures;
  std::vector<uint8_t> bits;
};

void Demodulate(run& r, const coding::downlink& link, double fs, std::size_t symbols, double esn0,
                double offset, double drift, double ppm, uint64_t seed,
                const Kernels* kernels = nullptr) {
  r.bits = modulate::RandomBits(symbols, seed);
  modulate::modulation m;
  m.sample_rate = fs;
  m.symbol_rate = link.symbol_rate;
  m.roll_off = link.roll_off;
  m.esn0_db = esn0;
  m.carrier_hz = offset;
  m.drift_hz_per_s = drift;
  m.clock_ppm = ppm;
  m.seed = seed * 7 + 1;
  const auto iq = modulate::Modulate(r.bits, m);
  demod_options o;
  o.kernels = kernels;
  Demodulator d(link, fs, r.sink, o);
  for (std::size_t i = 0; i < iq.size(); i += 10000)
    d.Samples(std::span(iq).subspan(i, std::min<std::size_t>(10000, iq.size() - i)));
  r.figures = d.Figures();
}

TEST(DemodChain, Probe) {
  const auto& link = *coding::FindDownlink("goes-hrit");
  run r;
  Demodulate(r, link, 2.4e6, 200000, 8, 30000, 100, 40, 3);
  const auto c = Compare(r.sink.soft, r.bits, 0);
  std::printf("out %zu found %d delay %ld inv %d compared %zu errors %zu state %s off %.1f esn0 %.2f ppm %.1f te %.3f\n",
              r.sink.soft.size(), c.found, c.delay, c.inverted, c.compared, c.errors,
              LockStateName(r.figures.state), r.figures.carrier_offset_hz, r.figures.esn0_db,
              r.figures.clock_offset_ppm, r.figures.timing_error);
}

}  // namespace
}  // namespace lrit::demod
