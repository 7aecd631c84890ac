// The whole chain on modulated signals: symbol error rates against BPSK theory, lock after
// large carrier offsets with drift and clock error, both kernel sets on one input, and
// what another thread reads (figures, constellation, spectrum).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <thread>

#include "coding/soft_symbols.h"
#include "demod/demodulator.h"
#include "devtools/modulate/modulate.h"
#include "tests/support/demod_symbols.h"

namespace lrit::demod {
namespace {

using demod_test::Compare;
using demod_test::KeepSymbols;

double TheorySer(double esn0_db) { return 0.5 * std::erfc(std::sqrt(std::pow(10.0, esn0_db / 10))); }

struct signal {
  const char* downlink = "goes-hrit";
  double sample_rate = 2.4e6;
  std::size_t symbols = 100000;
  double esn0_db = 8;
  double offset_hz = 5000, drift_hz_per_s = 100, ppm = 40;
  uint64_t seed = 1;
  double lead_in_s = 0;  // noise alone before the signal
  std::complex<float> dc{0, 0};  // the receiver's DC offset, added to every sample
};

struct run {
  KeepSymbols sink;
  demod_figures figures;
  std::vector<uint8_t> bits;
  std::vector<std::complex<float>> constellation;
  std::vector<float> spectrum;
};

run Demodulate(const signal& s, const Kernels* kernels = nullptr) {
  const auto& link = *coding::FindDownlink(s.downlink);
  run r;
  r.bits = modulate::RandomBits(s.symbols, s.seed);
  modulate::modulation m;
  m.sample_rate = s.sample_rate;
  m.symbol_rate = link.symbol_rate;
  m.roll_off = link.roll_off;
  m.esn0_db = s.esn0_db;
  m.carrier_hz = s.offset_hz;
  m.drift_hz_per_s = s.drift_hz_per_s;
  m.clock_ppm = s.ppm;
  m.seed = s.seed * 7 + 1;
  m.lead_in = static_cast<std::size_t>(s.lead_in_s * s.sample_rate);
  auto iq = modulate::Modulate(r.bits, m);
  for (auto& x : iq) x += s.dc;
  demod_options o;
  o.kernels = kernels;
  Demodulator d(link, s.sample_rate, r.sink, o);
  // Blocks of an odd size, as a source hands them over.
  for (std::size_t i = 0; i < iq.size(); i += 7001)
    d.Samples(std::span(iq).subspan(i, std::min<std::size_t>(7001, iq.size() - i)));
  r.figures = d.Figures();
  r.constellation = d.Constellation();
  r.spectrum = d.Spectrum();
  return r;
}

// Symbol errors after the loops have settled, near theory: at most the rate BPSK has
// 0.7 dB lower (the loops' jitter and the matched filter's truncation cost a little).
TEST(DemodChain, SymbolErrorRateNearTheoryForBothDownlinks) {
  struct point {
    const char* downlink;
    double sample_rate, esn0_db;
    std::size_t symbols;
  };
  for (const point p : {point{"goes-hrit", 2.4e6, 8, 240000}, point{"goes-hrit", 2.4e6, 4, 150000},
                        point{"goes-hrit", 2.4e6, 0, 100000},
                        point{"gk2a-lrit", 1.024e6, 8, 120000}, point{"gk2a-lrit", 1.024e6, 4, 60000},
                        point{"gk2a-lrit", 1.024e6, 0, 40000}}) {
    signal s;
    s.downlink = p.downlink;
    s.sample_rate = p.sample_rate;
    s.esn0_db = p.esn0_db;
    s.symbols = p.symbols;
    const run r = Demodulate(s);
    // Compare from 20 ms after the search (60 ms) on: time enough to pull in.
    const auto& link = *coding::FindDownlink(p.downlink);
    const auto c = Compare(r.sink.soft, r.bits, static_cast<std::size_t>(0.02 * link.symbol_rate));
    ASSERT_TRUE(c.found) << p.downlink << " " << p.esn0_db << " " << r.sink.soft.size() << " " << LockStateName(r.figures.state) << " " << r.figures.acquisitions;
    const double ser = static_cast<double>(c.errors) / static_cast<double>(c.compared);
    std::printf("%s %.0f dB: %zu errors in %zu symbols, SER %.2e (theory %.2e), estimate %.2f dB\n",
                p.downlink, p.esn0_db, c.errors, c.compared, ser, TheorySer(p.esn0_db),
                r.figures.esn0_db);
    EXPECT_GT(c.compared, 20000u);
    EXPECT_LT(ser, TheorySer(p.esn0_db - 0.7)) << p.downlink << " " << p.esn0_db;
    EXPECT_EQ(r.figures.state, lock_state::locked);
    EXPECT_NEAR(r.figures.esn0_db, p.esn0_db, 1.0);
  }
}

// Any sample rate from 2 to 20 samples per symbol (decimated by the matched filter from 6
// on): symbols as good as theory allows at 6 dB.
TEST(DemodChain, AnyRateFromTwoToTwentySamplesPerSymbol) {
  struct rate {
    double sps;
    std::size_t decimation;
  };
  for (const rate r : {rate{2.0, 1}, rate{2.3, 1}, rate{3.7, 1}, rate{5.99, 1}, rate{6.0, 2}, rate{9.4, 3},
                       rate{13.1, 4}, rate{20.0, 6}}) {
    SCOPED_TRACE(r.sps);
    signal s;
    s.downlink = "gk2a-lrit";
    s.sample_rate = r.sps * 128e3;
    s.symbols = 40000;
    s.esn0_db = 6;
    s.offset_hz = 11000;
    const run run = Demodulate(s);
    KeepSymbols unused;
    EXPECT_EQ(Demodulator(*coding::FindDownlink("gk2a-lrit"), s.sample_rate, unused).Decimation(), r.decimation);
    const auto c = Compare(run.sink.soft, run.bits, 2000);
    ASSERT_TRUE(c.found);
    EXPECT_GT(c.compared, 20000u);
    EXPECT_LT(static_cast<double>(c.errors) / static_cast<double>(c.compared), TheorySer(6 - 0.7));
    EXPECT_EQ(run.figures.state, lock_state::locked);
  }
  KeepSymbols unused;
  EXPECT_THROW(Demodulator(*coding::FindDownlink("gk2a-lrit"), 1.9 * 128e3, unused), std::invalid_argument);
  EXPECT_THROW(Demodulator(*coding::FindDownlink("gk2a-lrit"), 25 * 128e3, unused), std::invalid_argument);
}

// Locks within 0.5 s of the signal's start whatever the offset up to +-50 kHz, with
// 100 Hz/s of drift and 40 ppm of clock error: symbols from 0.5 s on are as good as the
// noise allows (8 dB: a handful of errors at most).
TEST(DemodChain, LocksWithinHalfASecondAtLargeOffsets) {
  for (const double offset : {0.0, -10e3, 30e3, 50e3, -50e3}) {
    signal s;
    s.offset_hz = offset;
    s.symbols = 927000 / 2 + 40000;  // 0.54 s
    const run r = Demodulate(s);
    const auto c = Compare(r.sink.soft, r.bits);
    ASSERT_TRUE(c.found) << offset;
    // Symbol index of 0.5 s after the start (bits index = symbols index + delay).
    const long half_second = 927000 / 2 - c.delay;
    ASSERT_GT(half_second, 0);
    const auto late = Compare(r.sink.soft, r.bits, static_cast<std::size_t>(half_second));
    EXPECT_LT(late.errors, 40u) << offset << ": " << late.errors << " errors in " << late.compared;
    EXPECT_NEAR(r.figures.carrier_offset_hz, offset + 100 * 0.54, 100) << offset;
    EXPECT_EQ(r.figures.acquisitions, 1u) << offset;
  }
}

// The samples the carrier search looked at go through the loops once it has found the
// offset: the symbols start with the signal's first ones (a 60 ms search is three to four
// HRIT CADUs that would otherwise be lost), right from a few hundred symbols in.
TEST(DemodChain, SymbolsFromTheSignalsStartComeOut) {
  for (const char* downlink : {"goes-hrit", "gk2a-lrit"}) {
    SCOPED_TRACE(downlink);
    const auto& link = *coding::FindDownlink(downlink);
    signal s;
    s.downlink = downlink;
    s.sample_rate = link.symbol_rate > 500e3 ? 2.4e6 : 1.024e6;
    s.symbols = static_cast<std::size_t>(0.1 * link.symbol_rate);  // longer than the search
    const run r = Demodulate(s);
    const auto c = Compare(r.sink.soft, r.bits);
    ASSERT_TRUE(c.found);
    // bits index = symbols index + delay: the first symbols out are the first bits, but
    // for the matched filter's and the interpolator's few symbols of delay.
    EXPECT_GT(c.delay, -24);
    EXPECT_LE(c.delay, 0);
    // Right from 500 symbols on, through the search's 60 ms and after it.
    const std::size_t search = static_cast<std::size_t>(0.06 * link.symbol_rate);
    const auto e = Compare(r.sink.soft, r.bits, 500);
    EXPECT_GT(e.compared, search);
    EXPECT_LT(static_cast<double>(e.errors), 3 * TheorySer(8) * static_cast<double>(e.compared) + 10)
        << e.errors << " errors in " << e.compared;
    EXPECT_EQ(r.figures.acquisitions, 1u);
    EXPECT_EQ(r.figures.state, lock_state::locked);
  }
}

// A signal that starts after noise alone (the dish swung onto the satellite): searches
// on noise find no line and look again, so lock still comes within 0.5 s of the signal.
TEST(DemodChain, LocksWithinHalfASecondOfASignalAfterNoise) {
  for (const char* downlink : {"goes-hrit", "gk2a-lrit"}) {
    SCOPED_TRACE(downlink);
    const auto& link = *coding::FindDownlink(downlink);
    signal s;
    s.downlink = downlink;
    s.sample_rate = link.symbol_rate > 500e3 ? 2.4e6 : 1.024e6;
    s.lead_in_s = 0.3;
    s.offset_hz = -40e3;
    s.symbols = static_cast<std::size_t>(0.6 * link.symbol_rate);
    const run r = Demodulate(s);
    const auto c = Compare(r.sink.soft, r.bits);
    ASSERT_TRUE(c.found);
    // Output symbols before the signal are noise; bits index = symbols index + delay.
    const long half_second = static_cast<long>(0.5 * link.symbol_rate) - c.delay;
    ASSERT_GT(half_second, 0);
    const auto late = Compare(r.sink.soft, r.bits, static_cast<std::size_t>(half_second));
    // What the noise makes at 8 dB, with room: 3 times theory and 10.
    EXPECT_LT(static_cast<double>(late.errors), 3 * TheorySer(8) * static_cast<double>(late.compared) + 10)
        << late.errors << " errors in " << late.compared;
    EXPECT_GT(late.compared, static_cast<std::size_t>(0.05 * link.symbol_rate));
    EXPECT_GE(r.figures.acquisitions, 3u);  // at least 0.3 s of noise in 60 ms searches
    EXPECT_GT(r.figures.carrier_line_ratio, 10);
    EXPECT_EQ(r.figures.state, lock_state::locked);
  }
}

// An RTL-SDR's DC spike, here twice the signal's amplitude: squared, it would outshine
// the carrier's line at 0 Hz; the DC blocker takes it out before the search.
TEST(DemodChain, ADcOffsetDoesNotCaptureTheSearch) {
  for (const double offset : {25e3, 300.0}) {
    signal s;
    s.downlink = "gk2a-lrit";
    s.sample_rate = 1.024e6;
    s.symbols = 40000;
    s.offset_hz = offset;
    s.dc = {1.5f, -1.3f};
    const run r = Demodulate(s);
    const auto c = Compare(r.sink.soft, r.bits, 2000);
    ASSERT_TRUE(c.found) << offset;
    EXPECT_LT(static_cast<double>(c.errors) / static_cast<double>(c.compared), TheorySer(8 - 0.7)) << offset;
    EXPECT_NEAR(r.figures.carrier_offset_hz, offset + 100 * 0.3, 100) << offset;
    EXPECT_EQ(r.figures.acquisitions, 1u) << offset;
  }
}

// Holds lock while the carrier drifts far from where the search found it: the Costas
// loop's frequency is handed to the mixer.
TEST(DemodChain, TracksALongDrift) {
  signal s;
  s.downlink = "gk2a-lrit";
  s.sample_rate = 1.024e6;
  s.symbols = 128000;  // 1 s at 3 kHz/s: the carrier moves 3 kHz
  s.drift_hz_per_s = 3000;
  s.offset_hz = -20000;
  const run r = Demodulate(s);
  const auto c = Compare(r.sink.soft, r.bits, 20000);
  ASSERT_TRUE(c.found);
  EXPECT_LT(static_cast<double>(c.errors) / static_cast<double>(c.compared), TheorySer(7));
  EXPECT_NEAR(r.figures.carrier_offset_hz, -20000 + 3000, 150);
}

// The portable kernels and the widest ones give the same symbols from the same input
// (both are exercised wherever a wider set exists).
TEST(DemodChain, PortableAndVectorKernelsAgree) {
  signal s;
  s.symbols = 80000;
  s.esn0_db = 6;
  const run a = Demodulate(s, &Kernels::Portable());
  const run b = Demodulate(s, &Kernels::Best());
  std::printf("kernels: %s and %s\n", Kernels::Portable().name, Kernels::Best().name);
  ASSERT_EQ(a.sink.soft.size(), b.sink.soft.size());
  std::size_t differ = 0, far = 0;
  for (std::size_t i = 0; i < a.sink.soft.size(); ++i) {
    differ += (a.sink.soft[i] < 0) != (b.sink.soft[i] < 0);
    far += std::abs(a.sink.soft[i] - b.sink.soft[i]) > 2;
  }
  // Float sums in another order: a symbol right at 0 may fall the other way.
  EXPECT_LE(differ, 3u);
  EXPECT_LE(far, a.sink.soft.size() / 1000);
}

// Soft symbols: mean |symbol| near 32, clipped, never 0 for a non-zero value; the
// snapshots read by another thread hold the constellation and the spectrum.
TEST(DemodChain, SoftScaleAndSnapshots) {
  signal s;
  s.symbols = 150000;
  s.offset_hz = 200e3 / 4;  // 50 kHz: visible in the spectrum
  const run r = Demodulate(s);
  double sum = 0;
  std::size_t zeros = 0;
  for (std::size_t i = r.sink.soft.size() / 2; i < r.sink.soft.size(); ++i) {
    sum += std::abs(r.sink.soft[i]);
    zeros += r.sink.soft[i] == 0;
  }
  EXPECT_NEAR(sum / static_cast<double>(r.sink.soft.size() - r.sink.soft.size() / 2), 32, 3);
  EXPECT_EQ(zeros, 0u);
  EXPECT_EQ(r.figures.symbols_out, r.sink.soft.size());
  EXPECT_GT(r.figures.samples_in, 150000u * 2);

  ASSERT_EQ(r.constellation.size(), 2048u);
  // Locked: the points sit on the real axis near +-1.
  std::size_t near_axis = 0;
  for (const auto z : r.constellation) near_axis += std::abs(std::abs(z.real()) - 1) < 0.7 && std::abs(z.imag()) < 0.7;
  EXPECT_GT(near_axis, 1850u);  // 97 % at 8 dB

  ASSERT_EQ(r.spectrum.size(), 512u);
  // The signal occupies (1 + roll-off) x 927 kHz around +50 kHz of 2.4 MHz: bins there are
  // well above the bins far outside (noise only at 8 dB Es/N0 over the band).
  auto bin = [&](double hz) { return r.spectrum[static_cast<std::size_t>((hz / 2.4e6 + 0.5) * 512)]; };
  EXPECT_GT(bin(50e3), bin(-1.0e6) + 6);
  EXPECT_GT(bin(50e3 + 250e3), bin(50e3 - 800e3) + 6);
}

// Figures and snapshots read by another thread while the samples go through (the
// dashboard's case): consistent copies, never a torn one (run under ThreadSanitizer too).
TEST(DemodSnapshots, ReadFromAnotherThreadWhileSamplesFlow) {
  const auto& link = *coding::FindDownlink("gk2a-lrit");
  const auto bits = modulate::RandomBits(60000, 2);
  modulate::modulation m;
  m.sample_rate = 1.024e6;
  m.symbol_rate = link.symbol_rate;
  m.roll_off = link.roll_off;
  m.esn0_db = 10;
  const auto iq = modulate::Modulate(bits, m);
  KeepSymbols sink;
  Demodulator d(link, 1.024e6, sink);
  std::atomic<bool> done{false};
  std::size_t reads = 0, bad = 0;
  std::thread reader([&] {
    do {
      const auto f = d.Figures();
      const auto c = d.Constellation();
      const auto s = d.Spectrum();
      bad += c.size() != 2048 || (!s.empty() && s.size() != 512) || f.symbols_out > f.samples_in;
      ++reads;
    } while (!done);
  });
  for (std::size_t i = 0; i < iq.size(); i += 4096)
    d.Samples(std::span(iq).subspan(i, std::min<std::size_t>(4096, iq.size() - i)));
  done = true;
  reader.join();
  // A reader that held the mutex may have made the last copies skip: Flush makes them.
  d.Flush();
  EXPECT_GT(reads, 0u);
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(d.Figures().state, lock_state::locked);
  EXPECT_EQ(d.Spectrum().size(), 512u);
}

}  // namespace
}  // namespace lrit::demod
