/*
 * Builds a BPSK signal directly at the wanted sample rate and packs it into file bytes. Modulate
 * tabulates one pulse through Rrc, then sums, for each output sample, the pulses of the symbols
 * near it, so the samples per symbol need not be a whole number. Carrier rotation follows the sum
 * and noise comes last. RandomBits can supply its input and ToFormat converts its output; no state
 * survives between calls.
 */
#include "devtools/modulate/modulate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

namespace lrit::modulate {

namespace {

constexpr double kPi = std::numbers::pi;
// Modulate's table, its symbol window and its output length all follow from this.
constexpr int kSpan = 10;         // symbols each side of the pulse's centre
constexpr int kResolution = 256;  // table points per symbol

// The general formula becomes 0/0 at t = 0 and at |t| = 1/(4a), so both points return their
// limits. A roll-off of 0.25 puts the second at t = 1, exactly on a table point. With a = 0 that
// case must be skipped, as it divides by a.
double Rrc(double t, double a) {  // t in symbols, peak-normalised as usual
  if (std::abs(t) < 1e-9) return 1 - a + 4 * a / kPi;
  if (a > 0 && std::abs(std::abs(4 * a * t) - 1) < 1e-9)
    return a / std::numbers::sqrt2 *
           ((1 + 2 / kPi) * std::sin(kPi / (4 * a)) + (1 - 2 / kPi) * std::cos(kPi / (4 * a)));
  return (std::sin(kPi * t * (1 - a)) + 4 * a * t * std::cos(kPi * t * (1 + a))) /
         (kPi * t * (1 - (4 * a * t) * (4 * a * t)));
}

}  // namespace

// Each 64-bit draw gives 64 bits, lowest first; 100 bits take two draws and drop the rest of the
// second. A longer run with the same seed therefore begins with the same bits.
std::vector<uint8_t> RandomBits(std::size_t count, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<uint8_t> bits(count);
  for (std::size_t i = 0; i < count; i += 64) {
    const uint64_t word = random();
    for (std::size_t j = 0; j < 64 && i + j < count; ++j) bits[i + j] = (word >> j) & 1;
  }
  return bits;
}

std::vector<std::complex<float>> Modulate(std::span<const uint8_t> bits, const modulation& m) {
  // The pulse tabulated, normalised so that unit symbols make unit mean power: the
  // energy of one pulse over a symbol period is 1.
  const int points = 2 * kSpan * kResolution + 1;
  // The extra zero entry lets the interpolation read table[i + 1] when i is the last point, 5120.
  std::vector<double> table(static_cast<std::size_t>(points) + 1, 0.0);
  double energy = 0;
  for (int i = 0; i < points; ++i) {
    const double v = Rrc(static_cast<double>(i - kSpan * kResolution) / kResolution, m.roll_off);
    table[static_cast<std::size_t>(i)] = v;
    energy += v * v;
  }
  const double norm = 1 / std::sqrt(energy / kResolution);
  for (double& v : table) v *= norm;

  // A fast clock shortens the period, so a positive ppm gives fewer samples per symbol.
  const double symbol_period = (1 / m.symbol_rate) / (1 + m.clock_ppm * 1e-6);  // seconds
  const double sps = m.sample_rate * symbol_period;
  // The extra 2 * kSpan symbols hold the first pulse's rise and the last one's tail.
  const double duration_symbols = static_cast<double>(bits.size()) + 2 * kSpan;
  const std::size_t count = m.lead_in + static_cast<std::size_t>(duration_symbols * sps);
  std::vector<std::complex<float>> out(count);

  std::mt19937_64 random(m.seed);
  std::normal_distribution<double> gauss(0, 1);
  const double esn0 = std::pow(10.0, m.esn0_db / 10);
  // At unit power a symbol's energy equals its samples per symbol, and the noise is halved between
  // the two components. 2.589 samples per symbol at 10 dB give sqrt(2.589 / 10 / 2) = 0.36.
  const double sigma = std::sqrt(m.sample_rate / m.symbol_rate / esn0 / 2);  // per component
  const bool noisy = m.esn0_db < 500;

  for (std::size_t n = 0; n < count; ++n) {
    const double t = static_cast<double>(n) / m.sample_rate;
    double value = 0;
    if (n >= m.lead_in) {
      // Symbol k is centred at (k + kSpan) symbol periods after the lead-in.
      const double u = static_cast<double>(n - m.lead_in) / sps - kSpan;  // in symbols
      // Keeps to symbols whose pulse reaches u: at u = 0.5 these are 0 to 10. Signed arithmetic
      // matters, since without bits last is -1 and the loop doesn't run.
      const long first = std::max(0L, static_cast<long>(std::ceil(u - kSpan)));
      const long last = std::min(static_cast<long>(bits.size()) - 1, static_cast<long>(std::floor(u + kSpan)));
      for (long k = first; k <= last; ++k) {
        // Position in the table, from 0 to 5120; a symbol's own centre falls on 2560.
        const double x = (u - static_cast<double>(k) + kSpan) * kResolution;
        const auto i = static_cast<std::size_t>(x);
        const double f = x - static_cast<double>(i);
        const double p = table[i] + f * (table[i + 1] - table[i]);
        value += bits[static_cast<std::size_t>(k)] ? -p : p;
      }
    }
    // Phase is the integral of frequency, hence the half: 1000 Hz with 10 Hz/s of drift has turned
    // 2020 cycles after 2 s. Time includes the lead-in.
    const double phase = m.phase + 2 * kPi * (m.carrier_hz * t + 0.5 * m.drift_hz_per_s * t * t);
    std::complex<double> s = value * std::polar(1.0, phase);
    if (noisy) s += std::complex<double>(sigma * gauss(random), sigma * gauss(random));
    out[n] = std::complex<float>(s);
  }
  return out;
}

std::vector<uint8_t> ToFormat(std::span<const std::complex<float>> samples,
                              demod::sample_format format, float scale) {
  const std::size_t per = demod::BytesPerSample(format);
  std::vector<uint8_t> out(samples.size() * per);
  // Clamping comes before the narrowing casts, so peaks saturate instead of wrapping to the other
  // sign.
  auto clamp_round = [](double v, double lo, double hi) { return std::lround(std::clamp(v, lo, hi)); };
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double re = samples[i].real() * scale, im = samples[i].imag() * scale;
    uint8_t* b = out.data() + i * per;
    switch (format) {
      case demod::sample_format::cs8:
        b[0] = static_cast<uint8_t>(static_cast<int8_t>(clamp_round(re * 128, -128, 127)));
        b[1] = static_cast<uint8_t>(static_cast<int8_t>(clamp_round(im * 128, -128, 127)));
        break;
      case demod::sample_format::cu8:
        // Zero amplitude lies at 127.5 and rounds to 128.
        b[0] = static_cast<uint8_t>(clamp_round(re * 127.5 + 127.5, 0, 255));
        b[1] = static_cast<uint8_t>(clamp_round(im * 127.5 + 127.5, 0, 255));
        break;
      case demod::sample_format::cs16: {
        const auto r = static_cast<uint16_t>(static_cast<int16_t>(clamp_round(re * 32768, -32768, 32767)));
        const auto q = static_cast<uint16_t>(static_cast<int16_t>(clamp_round(im * 32768, -32768, 32767)));
        // Low byte first, whatever the host's byte order.
        b[0] = static_cast<uint8_t>(r & 0xff);
        b[1] = static_cast<uint8_t>(r >> 8);
        b[2] = static_cast<uint8_t>(q & 0xff);
        b[3] = static_cast<uint8_t>(q >> 8);
        break;
      }
      case demod::sample_format::cf32: {
        // Floats are scaled but not clamped, and keep the host's byte order.
        const float v[2] = {static_cast<float>(re), static_cast<float>(im)};
        std::memcpy(b, v, 8);
        break;
      }
    }
  }
  return out;
}

}  // namespace lrit::modulate
