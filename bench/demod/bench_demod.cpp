// The demodulator's whole chain (AGC and mixer, matched filter, timing, Costas loop, soft
// symbols) on modulated signals quantised to complex int8 as an RTL-SDR delivers them:
// samples per second per core for GOES-R HRIT at 2.4 Msps and GK-2A LRIT at 1.024 Msps,
// with the portable kernels and the widest this processor has. Run pinned to one core
// (taskset -c 5). LockTime reports, in seconds of signal, when the lock state first reads
// "locked" and from when the symbols are right (no window of 1000 symbols after it with
// more than 3 times the errors of theory), by carrier offset, at 8 and 0 dB Es/N0.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>

#include "coding/soft_symbols.h"
#include "demod/demodulator.h"
#include "demod/sample_format.h"
#include "devtools/modulate/modulate.h"
#include "tests/support/demod_symbols.h"

namespace {

using namespace lrit;

class CountSymbols : public coding::SoftSymbolSink {
 public:
  void Symbols(std::span<const int8_t> symbols) override { count += symbols.size(); }
  std::size_t count = 0;
};

struct recording {
  std::vector<uint8_t> bits;
  std::vector<std::complex<float>> samples;
};

recording Make(const coding::downlink& link, double fs, double seconds, double offset, double esn0_db = 8) {
  recording r;
  r.bits = modulate::RandomBits(static_cast<std::size_t>(seconds * link.symbol_rate), 5);
  modulate::modulation m;
  m.sample_rate = fs;
  m.symbol_rate = link.symbol_rate;
  m.roll_off = link.roll_off;
  m.esn0_db = esn0_db;
  m.carrier_hz = offset;
  m.drift_hz_per_s = 100;
  m.clock_ppm = 40;
  const auto iq = modulate::Modulate(r.bits, m);
  // Through complex int8, as from the dongle.
  const auto bytes = modulate::ToFormat(iq, demod::sample_format::cs8, 0.25f);
  r.samples.resize(iq.size());
  demod::ConvertSamples(demod::sample_format::cs8, bytes, r.samples);
  return r;
}

const recording& Cached(const char* name, double fs) {
  static std::map<std::string, recording> cache;
  auto it = cache.find(name);
  if (it == cache.end()) it = cache.emplace(name, Make(*coding::FindDownlink(name), fs, 0.5, 5000)).first;
  return it->second;
}

void Chain(benchmark::State& state, const char* downlink, double fs, bool portable) {
  const recording& r = Cached(downlink, fs);
  CountSymbols sink;
  demod::demod_options o;
  o.kernels = portable ? &demod::Kernels::Portable() : &demod::Kernels::Best();
  demod::Demodulator d(*coding::FindDownlink(downlink), fs, sink, o);
  d.Samples(r.samples);  // past the carrier search: what is timed is tracking
  constexpr std::size_t kBlock = 16384;
  for (auto _ : state) {
    for (std::size_t i = 0; i < r.samples.size(); i += kBlock)
      d.Samples(std::span(r.samples).subspan(i, std::min(kBlock, r.samples.size() - i)));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * r.samples.size()));
  state.counters["Msps"] = benchmark::Counter(static_cast<double>(state.iterations() * r.samples.size()) / 1e6,
                                              benchmark::Counter::kIsRate);
  const auto f = d.Figures();
  state.counters["locked"] = f.state == demod::lock_state::locked;
  state.SetLabel(o.kernels->name);
}

void LockTime(benchmark::State& state) {
  const double offset = static_cast<double>(state.range(0));
  const bool gk2a = state.range(1) != 0;
  const auto& link = *coding::FindDownlink(gk2a ? "gk2a-lrit" : "goes-hrit");
  const double fs = gk2a ? 1.024e6 : 2.4e6;
  const recording r = Make(link, fs, 0.6, offset, static_cast<double>(state.range(2)));
  double locked_s = -1, settled_s = -1;
  for (auto _ : state) {
    demod_test::KeepSymbols sink;
    demod::Demodulator d(link, fs, sink);
    locked_s = -1;
    const std::size_t step = static_cast<std::size_t>(fs / 1000);
    for (std::size_t i = 0; i < r.samples.size(); i += step) {
      d.Samples(std::span(r.samples).subspan(i, std::min(step, r.samples.size() - i)));
      if (locked_s < 0 && d.Figures().state == demod::lock_state::locked)
        locked_s = static_cast<double>(i + step) / fs;
    }
    const auto c = demod_test::Compare(sink.soft, r.bits);
    settled_s = -1;
    if (c.found) {
      // The last 1000-symbol window with more than 10 errors ends where the symbols settle.
      std::vector<int> wrong(sink.soft.size() + 1, 0);  // running count of errors
      for (std::size_t j = 0; j < sink.soft.size(); ++j) {
        const long k = static_cast<long>(j) + c.delay;
        const bool bad = k < 0 || k >= static_cast<long>(r.bits.size()) ||
                         ((sink.soft[j] < 0) != (r.bits[static_cast<std::size_t>(k)] != 0)) != c.inverted;
        wrong[j + 1] = wrong[j] + bad;
      }
      // More than 3 times the errors the noise makes: not settled yet.
      const double expected = 0.5 * std::erfc(std::sqrt(std::pow(10.0, static_cast<double>(state.range(2)) / 10)));
      const int limit = std::max(10, static_cast<int>(3 * 1000 * expected));
      std::size_t settled = 0;
      for (std::size_t w = 0; w + 1000 <= sink.soft.size() - 200; w += 100)
        if (wrong[w + 1000] - wrong[w] > limit) settled = w + 1000;
      settled_s = (static_cast<double>(settled) + static_cast<double>(c.delay)) / link.symbol_rate;
    }
  }
  state.counters["locked_s"] = locked_s;
  state.counters["settled_s"] = settled_s;
}

}  // namespace

BENCHMARK_CAPTURE(Chain, hrit_2400k_portable, "goes-hrit", 2.4e6, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Chain, hrit_2400k_simd, "goes-hrit", 2.4e6, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Chain, gk2a_1024k_portable, "gk2a-lrit", 1.024e6, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Chain, gk2a_1024k_simd, "gk2a-lrit", 1.024e6, false)->Unit(benchmark::kMillisecond);
// Offset in Hz; 0 for GOES-R HRIT at 2.4 Msps, 1 for GK-2A LRIT at 1.024 Msps; Es/N0 dB.
BENCHMARK(LockTime)
    ->ArgsProduct({{0, 10000, 30000, 50000, -50000}, {0, 1}, {8, 0}})
    ->ArgNames({"offset_hz", "gk2a", "esn0_db"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
