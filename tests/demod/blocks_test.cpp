// The demodulator's blocks one at a time, and the sample formats.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <random>

#include "demod/blocks.h"
#include "demod/fft.h"
#include "demod/kernels.h"
#include "demod/sample_format.h"
#include "devtools/modulate/modulate.h"

namespace lrit::demod {
namespace {

TEST(DemodSampleFormat, ConvertsEachFormat) {
  struct row {
    sample_format format;
    std::vector<uint8_t> bytes;
    std::complex<float> first, second;
  };
  const float f1 = 0.5f, f2 = -0.25f;
  std::vector<uint8_t> floats(16);
  std::memcpy(floats.data(), &f1, 4);
  std::memcpy(floats.data() + 4, &f2, 4);
  std::memcpy(floats.data() + 8, &f2, 4);
  std::memcpy(floats.data() + 12, &f1, 4);
  const std::vector<row> rows = {
      {sample_format::cs8, {0x80, 0x7f, 0x00, 0x40}, {-1.0f, 127 / 128.0f}, {0, 0.5f}},
      {sample_format::cu8, {0, 255, 127, 128}, {-1.0f, 1.0f}, {-0.5f / 127.5f, 0.5f / 127.5f}},
      // Little-endian int16: 0x8000 = -32768, 0x4000 = 16384.
      {sample_format::cs16, {0x00, 0x80, 0x00, 0x40, 0xff, 0xff, 0x01, 0x00},
       {-1.0f, 0.5f}, {-1 / 32768.0f, 1 / 32768.0f}},
      {sample_format::cf32, floats, {f1, f2}, {f2, f1}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(SampleFormatName(r.format));
    EXPECT_EQ(ParseSampleFormat(SampleFormatName(r.format)), r.format);
    EXPECT_EQ(r.bytes.size(), 2 * BytesPerSample(r.format));
    std::vector<std::complex<float>> out(3);
    // A trailing partial sample is not converted.
    auto bytes = r.bytes;
    bytes.push_back(0x11);
    ASSERT_EQ(ConvertSamples(r.format, bytes, out), 2u);
    EXPECT_EQ(out[0], r.first);
    EXPECT_EQ(out[1], r.second);
    // And the modulator's writer is the inverse for values it can hold.
    const auto back = modulate::ToFormat(std::span(out).first(2), r.format, 1.0f);
    std::vector<std::complex<float>> again(2);
    ConvertSamples(r.format, back, again);
    EXPECT_NEAR(again[0].real(), out[0].real(), 1e-2);
    EXPECT_NEAR(again[1].imag(), out[1].imag(), 1e-2);
  }
  EXPECT_FALSE(ParseSampleFormat("cs12"));
}

TEST(DemodRrc, SymmetricUnitEnergyAndNyquistThroughTwoFilters) {
  for (const double roll_off : {0.3, 0.5}) {
    const auto h = RrcTaps(4, roll_off, 8);
    ASSERT_EQ(h.size(), 65u);
    double energy = 0;
    for (std::size_t i = 0; i < h.size(); ++i) {
      EXPECT_FLOAT_EQ(h[i], h[h.size() - 1 - i]);
      energy += h[i] * h[i];
    }
    EXPECT_NEAR(energy, 1, 1e-6);
    // Matched filter after pulse: a raised cosine, zero at every other symbol instant.
    std::vector<double> rc(2 * h.size() - 1, 0.0);
    for (std::size_t i = 0; i < h.size(); ++i)
      for (std::size_t j = 0; j < h.size(); ++j) rc[i + j] += h[i] * h[j];
    const std::size_t centre = h.size() - 1;
    EXPECT_NEAR(rc[centre], 1, 1e-6);
    for (int k = 1; k <= 6; ++k) {
      EXPECT_NEAR(rc[centre + 4 * static_cast<std::size_t>(k)], 0, 3e-3) << roll_off << " " << k;
      EXPECT_NEAR(rc[centre - 4 * static_cast<std::size_t>(k)], 0, 3e-3) << roll_off << " " << k;
    }
    // Not zero between them: the check above would pass for an all-zero filter.
    EXPECT_GT(std::abs(rc[centre + 2]), 0.3);
  }
  // Any real samples per symbol: the taps still span +-8 symbols.
  EXPECT_EQ(RrcTaps(2.589, 0.3, 8).size(), 2u * 20 + 1);
}

TEST(DemodFft, MatchesTheDefinition) {
  std::mt19937 random(3);
  std::normal_distribution<float> g;
  for (const std::size_t n : {2u, 8u, 512u}) {
    std::vector<std::complex<float>> x(n);
    for (auto& v : x) v = {g(random), g(random)};
    auto y = x;
    Fft(n).Forward(y);
    for (std::size_t k = 0; k < n; ++k) {
      std::complex<double> sum = 0;
      for (std::size_t i = 0; i < n; ++i)
        sum += std::complex<double>(x[i]) *
               std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(k * i) / static_cast<double>(n));
      EXPECT_NEAR(y[k].real(), sum.real(), 1e-3 * std::sqrt(n));
      EXPECT_NEAR(y[k].imag(), sum.imag(), 1e-3 * std::sqrt(n));
    }
  }
  EXPECT_THROW(Fft(12), std::invalid_argument);
}

// The kernel sets on the same input: the portable one is the reference.
TEST(DemodKernels, VectorSetMatchesPortable) {
  const Kernels& p = Kernels::Portable();
  const Kernels& b = Kernels::Best();
  std::mt19937 random(5);
  std::normal_distribution<float> g;
  std::vector<cf> x(1000);
  for (auto& v : x) v = {g(random), g(random)};
  for (const std::size_t taps : {1u, 3u, 4u, 7u, 8u, 13u, 21u, 41u}) {
    std::vector<float> taps2(2 * taps);
    for (std::size_t k = 0; k < taps; ++k) taps2[2 * k] = taps2[2 * k + 1] = g(random);
    for (const std::size_t step : {1u, 3u}) {
      const std::size_t count = (x.size() - taps) / step + 1;
      std::vector<cf> a(count), c(count);
      p.fir(x.data(), count, step, taps2.data(), taps, a.data());
      b.fir(x.data(), count, step, taps2.data(), taps, c.data());
      for (std::size_t i = 0; i < count; ++i) ASSERT_LT(std::abs(a[i] - c[i]), 1e-4f * std::sqrt(taps)) << taps;
      // And the portable one against the sum it stands for.
      cf direct = 0;
      for (std::size_t k = 0; k < taps; ++k) direct += taps2[2 * k] * x[step * 5 + k];
      EXPECT_LT(std::abs(a[5] - direct), 1e-4f * std::sqrt(taps));
    }
  }
  for (const std::size_t n : {0u, 3u, 4u, 999u}) {
    const cf rot = std::polar(1.0f, 0.01f), start = std::polar(2.0f, 0.3f), offset{0.25f, -0.5f};
    std::vector<cf> a(n), c(n);
    const cf pa = p.rotate(x.data(), n, offset, start, rot, a.data());
    const cf pc = b.rotate(x.data(), n, offset, start, rot, c.data());
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_LT(std::abs(a[i] - c[i]), 1e-3f);
      ASSERT_LT(std::abs(a[i] - (x[i] - offset) * std::polar(2.0f, 0.3f + 0.01f * static_cast<float>(i))), 2e-3f);
    }
    EXPECT_LT(std::abs(pa - pc), 1e-3f);
    EXPECT_NEAR(std::arg(pa), std::remainder(0.3 + 0.01 * static_cast<double>(n), 2 * std::numbers::pi), 1e-3);
    EXPECT_NEAR(std::abs(pa), 1, 1e-5);
    cf sa, sc, direct = 0;
    float qa, qc, power = 0;
    p.moments(x.data(), n, &sa, &qa);
    b.moments(x.data(), n, &sc, &qc);
    for (std::size_t i = 0; i < n; ++i) direct += x[i], power += std::norm(x[i]);
    EXPECT_LT(std::abs(sa - direct), 1e-3f * static_cast<float>(n + 1));
    EXPECT_LT(std::abs(sc - direct), 1e-3f * static_cast<float>(n + 1));
    EXPECT_NEAR(qa, power, 1e-3f * static_cast<float>(n + 1));
    EXPECT_NEAR(qc, power, 1e-3f * static_cast<float>(n + 1));
  }
}

std::vector<cf> Bpsk(double fs, double rs, double roll_off, std::size_t symbols, double esn0, double offset,
                     double ppm, std::vector<uint8_t>* bits_out = nullptr) {
  const auto bits = modulate::RandomBits(symbols, 11);
  if (bits_out) *bits_out = bits;
  modulate::modulation m;
  m.sample_rate = fs;
  m.symbol_rate = rs;
  m.roll_off = roll_off;
  m.esn0_db = esn0;
  m.carrier_hz = offset;
  m.clock_ppm = ppm;
  return modulate::Modulate(bits, m);
}

// The line of the squared signal, for offsets across +-50 kHz, at 2.4 Msps and a low
// Es/N0: within a few hundred Hz, the Costas loop's pull-in range.
TEST(DemodCoarseAcquisition, FindsTheOffsetWithinAFewHundredHertz) {
  for (const double offset : {-50e3, -31e3, 0.0, 12345.0, 49e3}) {
    const auto iq = Bpsk(2.4e6, 927e3, 0.3, 60000, 2, offset, 0);
    CoarseAcquisition a(2.4e6, 100e3, 8192, 16);
    std::size_t used = 0;
    for (std::size_t i = 0; i < iq.size() && !a.Ready(); i += 5000)
      used += a.Feed(std::span(iq).subspan(i, std::min<std::size_t>(5000, iq.size() - i)));
    ASSERT_TRUE(a.Ready());
    EXPECT_EQ(used, a.Length());
    EXPECT_NEAR(a.OffsetHz(), offset, 200) << offset;
    EXPECT_GT(a.PeakRatio(), 20) << offset;
  }
  // Noise alone has no line.
  const auto noise = Bpsk(2.4e6, 927e3, 0.3, 60000, -60, 0, 0);
  CoarseAcquisition a(2.4e6, 100e3, 8192, 16);
  a.Feed(noise);
  ASSERT_TRUE(a.Ready());
  EXPECT_LT(a.PeakRatio(), 20);
}

// A Costas loop pulls in a residual offset (1 kHz at 128 ksym/s, beyond its phase-only
// range) and then holds the phase: symbols land on the real axis.
TEST(DemodCostas, PullsInAnOffsetAndLocks) {
  std::mt19937 random(2);
  std::bernoulli_distribution bit;
  std::normal_distribution<double> g(0, 0.2);
  Costas c(0.01);
  const double w = 2 * std::numbers::pi * 1000 / 128e3;
  double frequency = 0, q = 0;
  int far_off = 0;
  for (int k = 0; k < 20000; ++k) {
    const double a = bit(random) ? 1 : -1;
    const std::complex<double> s = a * std::polar(1.0, 0.9 + w * k) + std::complex<double>(g(random), g(random));
    const cf z = c.Step(cf(s));
    if (k >= 10000) {
      frequency += c.Frequency() / 10000;
      q += std::abs(z.imag()) / 10000;
      far_off += std::abs(z.imag()) > 0.8;  // 4 sigma of the noise
    }
  }
  EXPECT_NEAR(frequency, w, 1e-4);
  // Locked: Q holds the noise alone (mean |Q| of 0.2 sigma is 0.16), I the symbols.
  EXPECT_LT(q, 0.2);
  EXPECT_LT(far_off, 10);
  EXPECT_GT(c.LockMetric(), 0.8);
}

// Matched filter and Gardner timing at 2.6 and 10.1 samples per symbol (10.1 decimated
// by 3 first, as the demodulator does) with a 40 ppm clock error: clean symbols after
// settling, either polarity, and the clock offset measured.
TEST(DemodTiming, RecoversSymbolsAtFractionalRatesWithClockError) {
  struct rate {
    double sps;
    std::size_t decimation;
  };
  for (const rate r : {rate{2.6, 1}, rate{10.1, 3}}) {
    for (const double ppm : {40.0, -40.0}) {
      SCOPED_TRACE(r.sps);
      SCOPED_TRACE(ppm);
      std::vector<uint8_t> bits;
      const auto iq = Bpsk(r.sps * 100e3, 100e3, 0.5, 30000, 20, 0, ppm, &bits);
      FirDecimator mf(RrcTaps(r.sps, 0.5, 8), r.decimation);
      TimingRecovery t(r.sps / static_cast<double>(r.decimation), 0.004);
      std::vector<cf> filtered, symbols;
      for (std::size_t i = 0; i < iq.size(); i += 4096) {
        filtered.clear();
        mf.Process(std::span(iq).subspan(i, std::min<std::size_t>(4096, iq.size() - i)), filtered,
                   Kernels::Portable());
        t.Process(filtered, symbols);
      }
      ASSERT_GT(symbols.size(), 29900u);
      ASSERT_LT(symbols.size(), 30100u);
      // Align by the first settled symbols: the phase of the carrier is 0.7 rad, constant.
      const double phase = 0.7;
      long best = 0;
      std::size_t best_agree = 0;
      for (long d = -40; d <= 40; ++d) {
        std::size_t agree = 0;
        for (std::size_t j = 5000; j < 5200; ++j) {
          const long k = static_cast<long>(j) + d;
          agree += ((symbols[j] * std::polar(1.0f, static_cast<float>(-phase))).real() < 0) ==
                   (bits[static_cast<std::size_t>(k)] != 0);
        }
        if (agree > best_agree) best_agree = agree, best = d;
      }
      ASSERT_EQ(best_agree, 200u);
      std::size_t errors = 0;
      for (std::size_t j = 3000; j + 100 < symbols.size(); ++j) {
        const long k = static_cast<long>(j) + best;
        if (k >= static_cast<long>(bits.size())) break;
        errors += ((symbols[j] * std::polar(1.0f, static_cast<float>(-phase))).real() < 0) !=
                  (bits[static_cast<std::size_t>(k)] != 0);
      }
      EXPECT_EQ(errors, 0u);
      EXPECT_NEAR(t.ClockOffsetPpm(), ppm, 25);
      EXPECT_LT(t.TimingError(), 0.25);
    }
  }
}

TEST(DemodEsN0, MomentsEstimateTheRatio) {
  for (const double db : {0.0, 4.0, 10.0}) {
    std::mt19937 random(9);
    std::bernoulli_distribution bit;
    const double sigma = std::sqrt(std::pow(10.0, -db / 10) / 2);
    std::normal_distribution<double> g(0, sigma);
    EsN0Estimator e(4096);
    std::vector<cf> block;
    for (int k = 0; k < 20000; ++k) {
      block.push_back(cf(static_cast<float>((bit(random) ? 1 : -1) + g(random)), static_cast<float>(g(random))));
      // Blocks of every size, as the timing loop gives them.
      if (block.size() > static_cast<std::size_t>(k % 97)) {
        e.Add(block);
        block.clear();
      }
    }
    e.Add(block);
    EXPECT_NEAR(e.Db(), db, 0.6) << db;
  }
}

TEST(DemodSoftScaler, MeanMagnitude32ClippedNeverZeroForNonZero) {
  SoftScaler s;
  for (int k = 0; k < 5000; ++k) s.Map(k % 2 ? 0.5f : -0.5f);
  EXPECT_EQ(s.Map(0.5f), 32);
  EXPECT_EQ(s.Map(-0.5f), -32);
  EXPECT_EQ(s.Map(100.0f), 127);
  EXPECT_EQ(s.Map(-100.0f), -127);
  EXPECT_EQ(s.Map(1e-6f), 1);
  EXPECT_EQ(s.Map(-1e-6f), -1);
  EXPECT_EQ(s.Map(0.0f), 0);
}

}  // namespace
}  // namespace lrit::demod
