#include "demod/blocks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace lrit::demod {

namespace {
constexpr double kPi = std::numbers::pi;
}

std::vector<float> RrcTaps(double sps, double roll_off, int span_symbols) {
  const int half = static_cast<int>(std::floor(span_symbols * sps));
  std::vector<double> h(static_cast<std::size_t>(2 * half + 1));
  const double a = roll_off;
  for (int i = -half; i <= half; ++i) {
    const double t = i / sps;  // in symbols
    double v;
    if (std::abs(t) < 1e-9) {
      v = 1 - a + 4 * a / kPi;
    } else if (a > 0 && std::abs(std::abs(4 * a * t) - 1) < 1e-9) {
      v = a / std::numbers::sqrt2 *
          ((1 + 2 / kPi) * std::sin(kPi / (4 * a)) + (1 - 2 / kPi) * std::cos(kPi / (4 * a)));
    } else {
      v = (std::sin(kPi * t * (1 - a)) + 4 * a * t * std::cos(kPi * t * (1 + a))) /
          (kPi * t * (1 - (4 * a * t) * (4 * a * t)));
    }
    h[static_cast<std::size_t>(i + half)] = v;
  }
  double energy = 0;
  for (double v : h) energy += v * v;
  std::vector<float> taps(h.size());
  for (std::size_t i = 0; i < h.size(); ++i) taps[i] = static_cast<float>(h[i] / std::sqrt(energy));
  return taps;
}

loop_gains LoopGains(double bn, double detector_gain) {
  const double zeta = 1 / std::numbers::sqrt2;
  const double theta = bn / (zeta + 1 / (4 * zeta));
  const double d = 1 + 2 * zeta * theta + theta * theta;
  return {4 * zeta * theta / d / detector_gain, 4 * theta * theta / d / detector_gain};
}

// ---- DC, AGC and mixer

AgcMixer::AgcMixer(double time_constant, double dc_time_constant)
    : time_constant_(time_constant), dc_time_constant_(dc_time_constant) {}

void AgcMixer::Measure(std::span<const cf> in, const Kernels& kernels) {
  if (in.empty()) return;
  cf sum;
  float power;
  kernels.moments(in.data(), in.size(), &sum, &power);
  const auto n = static_cast<double>(in.size());
  const cf mean = sum / static_cast<float>(n);
  if (power_ < 0) {
    dc_ = mean;
  } else {
    dc_ += static_cast<float>(1 - std::exp(-n / dc_time_constant_)) * (mean - dc_);
  }
  // The block's power without the DC: E|x - m|^2 = E|x|^2 - 2 Re(conj(m) E x) + |m|^2.
  const double p = std::max(0.0, power / n - 2 * static_cast<double>((std::conj(dc_) * mean).real()) +
                                     static_cast<double>(std::norm(dc_)));
  if (power_ < 0) {
    power_ = p;
  } else {
    power_ += (1 - std::exp(-n / time_constant_)) * (p - power_);
  }
  gain_ = power_ > 0 ? 1 / std::sqrt(power_) : 1;
}

void AgcMixer::Process(std::span<const cf> in, cf* out, const Kernels& kernels) {
  if (in.empty()) return;
  const cf rotation{static_cast<float>(std::cos(frequency_)), static_cast<float>(-std::sin(frequency_))};
  phasor_ = kernels.rotate(in.data(), in.size(), dc_, phasor_ * static_cast<float>(gain_), rotation, out);
}

void AgcMixer::RemoveDc(std::span<const cf> in, cf* out) const {
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = in[i] - dc_;
}

// ---- coarse carrier search

CoarseAcquisition::CoarseAcquisition(double sample_rate, double max_offset_hz, std::size_t fft_size,
                                     int blocks)
    : sample_rate_(sample_rate), max_offset_hz_(max_offset_hz), fft_(fft_size), blocks_(blocks),
      window_(fft_size), power_(fft_size) {
  for (std::size_t i = 0; i < fft_size; ++i)
    window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) /
                                                         static_cast<double>(fft_size)));
  block_.reserve(fft_size);
}

void CoarseAcquisition::Restart() {
  done_ = 0;
  block_.clear();
  std::fill(power_.begin(), power_.end(), 0.0);
}

std::size_t CoarseAcquisition::Feed(std::span<const cf> in) {
  std::size_t used = 0;
  const std::size_t n = fft_.Size();
  while (!Ready() && used < in.size()) {
    const std::size_t take = std::min(n - block_.size(), in.size() - used);
    for (std::size_t i = 0; i < take; ++i) {
      const cf x = in[used + i];
      block_.push_back(x * x * window_[block_.size()]);
    }
    used += take;
    if (block_.size() == n) {
      fft_.Forward(block_);
      for (std::size_t k = 0; k < n; ++k) power_[k] += std::norm(block_[k]);
      block_.clear();
      if (++done_ == blocks_) Estimate();
    }
  }
  return used;
}

void CoarseAcquisition::Estimate() {
  const auto n = static_cast<long>(fft_.Size());
  const double bin_hz = sample_rate_ / static_cast<double>(n);
  const long reach = std::min(n / 2 - 2, static_cast<long>(2 * max_offset_hz_ / bin_hz));
  auto at = [&](long k) { return power_[static_cast<std::size_t>((k % n + n) % n)]; };
  long best = 0;
  double sum = 0;
  for (long k = -reach; k <= reach; ++k) {
    sum += at(k);
    if (at(k) > at(best)) best = k;
  }
  // A parabola through the log power of the peak and its neighbours: the Hann window's
  // main lobe is close to Gaussian, for which this is exact.
  const double l = std::log(at(best - 1) + 1e-30), c = std::log(at(best) + 1e-30),
               r = std::log(at(best + 1) + 1e-30);
  const double denom = l - 2 * c + r;
  const double delta = denom < 0 ? std::clamp(0.5 * (l - r) / denom, -0.5, 0.5) : 0.0;
  offset_hz_ = (static_cast<double>(best) + delta) * bin_hz / 2;
  const double mean = sum / static_cast<double>(2 * reach + 1);
  peak_ratio_ = mean > 0 ? at(best) / mean : 0;
}

// ---- matched filter

FirDecimator::FirDecimator(std::vector<float> taps, std::size_t decimation)
    : taps2_(2 * taps.size()), taps_(taps.size()), decimation_(decimation) {
  // Reversed: the kernel correlates, a filter convolves (the RRC is symmetric anyway).
  for (std::size_t k = 0; k < taps_; ++k) taps2_[2 * k] = taps2_[2 * k + 1] = taps[taps_ - 1 - k];
  Reset();
}

void FirDecimator::Reset() {
  buffer_.assign(taps_ - 1, cf{0, 0});
  next_ = 0;
}

void FirDecimator::Process(std::span<const cf> in, std::vector<cf>& out, const Kernels& kernels) {
  buffer_.insert(buffer_.end(), in.begin(), in.end());
  if (buffer_.size() >= next_ + taps_) {
    const std::size_t count = (buffer_.size() - next_ - taps_) / decimation_ + 1;
    const std::size_t base = out.size();
    out.resize(base + count);
    kernels.fir(buffer_.data() + next_, count, decimation_, taps2_.data(), taps_, out.data() + base);
    next_ += count * decimation_;
  }
  // Keep what the next outputs read.
  const std::size_t drop = std::min(next_, buffer_.size());
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(drop));
  next_ -= drop;
}

// ---- symbol timing

TimingRecovery::TimingRecovery(double sps, double loop_bandwidth)
    // Gardner's detector on unit-power RRC symbols has a slope of about 2.5 per symbol of
    // timing error near lock (roll-off 0.3 to 0.5).
    : sps_(sps), gains_(LoopGains(loop_bandwidth, 2.5)) {
  if (sps < 2) throw std::invalid_argument("symbol timing needs 2 or more samples per symbol");
  Reset();
}

void TimingRecovery::Reset() {
  buffer_.assign(2, cf{0, 0});
  position_ = 1;
  mid_ = false;
  previous_ = middle_ = {0, 0};
  frequency_ = frequency_mean_ = pending_ = 0;
  power_ = 1;
  error_mean_ = 0;
}

void TimingRecovery::Process(std::span<const cf> in, std::vector<cf>& symbols) {
  buffer_.insert(buffer_.end(), in.begin(), in.end());
  const double half = sps_ / 2;
  const float* x = reinterpret_cast<const float*>(buffer_.data());
  const std::size_t size = buffer_.size();
  symbols.reserve(symbols.size() + static_cast<std::size_t>(static_cast<double>(in.size()) / sps_) + 2);
  float scale = static_cast<float>(1 / std::sqrt(std::max(power_, 1e-20)));
  while (true) {
    const auto i = static_cast<std::size_t>(position_);
    if (i + 2 >= size) break;
    const float mu = static_cast<float>(position_ - static_cast<double>(i));
    // Cubic Lagrange through x[i-1..i+2], in Farrow form (coefficients by powers of mu),
    // I and Q apart: plain float arithmetic the compiler keeps in registers.
    const float* p = x + 2 * (i - 1);
    float y[2];
    for (int c = 0; c < 2; ++c) {
      const float xm1 = p[c], x0 = p[2 + c], x1 = p[4 + c], x2 = p[6 + c];
      const float c3 = (x2 - xm1) * (1.0f / 6) + (x0 - x1) * 0.5f;
      const float c2 = (xm1 + x1) * 0.5f - x0;
      const float c1 = x1 - x0 * 0.5f - xm1 * (1.0f / 3) - x2 * (1.0f / 6);
      y[c] = ((c3 * mu + c2) * mu + c1) * mu + x0;
    }
    if (mid_) {
      middle_ = {y[0], y[1]};
      position_ += half * (1 + frequency_);
    } else {
      power_ += 0.002 * (static_cast<double>(y[0] * y[0] + y[1] * y[1]) - power_);
      // The scale follows the power every 64 symbols: a square root per symbol costs.
      if ((++count_ & 63) == 0) scale = static_cast<float>(1 / std::sqrt(std::max(power_, 1e-20)));
      const float sr = y[0] * scale, si = y[1] * scale;
      const float mr = middle_.real() * scale, mi = middle_.imag() * scale;
      // The loop moves by the error of the symbol before (see Costas::Process: one
      // symbol of delay lets the next interpolation start without waiting for this one).
      frequency_ += gains_.ki * pending_;
      frequency_ = std::clamp(frequency_, -0.01, 0.01);
      frequency_mean_ += 0.0002 * (frequency_ - frequency_mean_);
      position_ += half * (1 + frequency_) + sps_ * gains_.kp * pending_;
      // Gardner: Re{(y[k-1] - y[k]) conj(y[k-1/2])}.
      const float e = std::clamp((previous_.real() - sr) * mr + (previous_.imag() - si) * mi, -2.0f, 2.0f);
      error_mean_ += 0.005 * (std::abs(e) - error_mean_);
      pending_ = e;
      previous_ = {sr, si};
      symbols.push_back(previous_);
    }
    mid_ = !mid_;
  }
  const auto keep_from = static_cast<std::size_t>(position_) - 1;
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(keep_from));
  position_ -= static_cast<double>(keep_from);
}

// ---- carrier phase

Costas::Costas(double loop_bandwidth) : gains_(LoopGains(loop_bandwidth, 1)) {}

void Costas::SetBandwidth(double loop_bandwidth) { gains_ = LoopGains(loop_bandwidth, 1); }

void Costas::Reset() {
  frequency_ = pending_ = difference_ = sum_ = lock_ = 0;
  phasor_ = {1, 0};
  count_ = 0;
}

cf Costas::Step(cf symbol) {
  Process(std::span(&symbol, 1));
  return symbol;
}

void Costas::Process(std::span<cf> symbols) {
  // In float throughout: conversions would lengthen the chain from one symbol to the
  // next, and float holds the loop's frequency (below 0.5 rad per symbol) to 3e-8.
  float pr = phasor_.real(), pi = phasor_.imag();
  float frequency = static_cast<float>(frequency_), pending = static_cast<float>(pending_);
  float difference = static_cast<float>(difference_), sum = static_cast<float>(sum_);
  const auto kp = static_cast<float>(gains_.kp), ki = static_cast<float>(gains_.ki);
  for (cf& symbol : symbols) {
    // The phasor advances by the error of the symbol before: one symbol of loop delay,
    // nothing at these bandwidths, lets the processor overlap a symbol's error with the
    // next symbol's turn instead of waiting for it.
    const float d = std::clamp(frequency + kp * pending, -0.5f, 0.5f);
    // z = symbol * conj(phasor), the phasor the loop's phase as a unit complex number.
    const float i = symbol.real() * pr + symbol.imag() * pi;
    const float q = symbol.imag() * pr - symbol.real() * pi;
    // Turned by the step: |d| < 0.5, where these terms of the series are exact to 3e-4;
    // the phasor is put back on the unit circle now and then.
    const float d2 = d * d;
    const float c = 1 - d2 * 0.5f * (1 - d2 * (1.0f / 12)), sn = d * (1 - d2 * (1.0f / 6));
    const float npr = pr * c - pi * sn, npi = pr * sn + pi * c;
    pr = npr;
    pi = npi;
    if ((++count_ & 255) == 0) {
      const float m = 1 / std::sqrt(pr * pr + pi * pi);
      pr *= m;
      pi *= m;
    }
    // Decision-directed: the phase error times the amplitude, for unit-power symbols.
    const float e = std::clamp(q * std::copysign(1.0f, i), -1.0f, 1.0f);
    frequency += ki * e;
    pending = e;
    difference += 0.001f * (i * i - q * q - difference);
    sum += 0.001f * (i * i + q * q - sum);
    symbol = {i, q};
  }
  phasor_ = {pr, pi};
  frequency_ = frequency;
  pending_ = pending;
  difference_ = difference;
  sum_ = sum;
  lock_ = sum > 0 ? difference_ / sum_ : 0;
}

// ---- Es/N0

EsN0Estimator::EsN0Estimator(double time_constant_symbols) : alpha_(1 / time_constant_symbols) {}

void EsN0Estimator::Reset() {
  m2_ = m4_ = 0;
  count_ = 0;
}

void EsN0Estimator::Add(std::span<const cf> symbols) {
  if (symbols.empty()) return;
  double m2 = 0, m4 = 0;
  for (const cf z : symbols) {
    const float p = z.real() * z.real() + z.imag() * z.imag();
    m2 += p;
    m4 += p * p;
  }
  const auto n = static_cast<double>(symbols.size());
  // Plain means over the first symbols, then exponential over the time constant.
  const double weight = static_cast<double>(count_) * alpha_ < 1
                            ? n / static_cast<double>(count_ + symbols.size())
                            : 1 - std::pow(1 - alpha_, n);
  m2_ += weight * (m2 / n - m2_);
  m4_ += weight * (m4 / n - m4_);
  count_ += symbols.size();
}

double EsN0Estimator::Db() const {
  if (count_ < 16) return -std::numeric_limits<double>::infinity();
  const double s2 = 2 * m2_ * m2_ - m4_;
  if (s2 <= 0) return -std::numeric_limits<double>::infinity();
  const double s = std::sqrt(s2);
  const double n = m2_ - s;
  if (n <= 0) return 60;  // no measurable noise
  return std::min(60.0, 10 * std::log10(s / n));
}

// ---- soft symbols

void SoftScaler::Map(std::span<const cf> symbols, int8_t* out) {
  if (symbols.empty()) return;
  float total = 0;
  for (const cf z : symbols) total += std::abs(z.real());
  const double block = total / static_cast<double>(symbols.size());
  mean_ = mean_ == 0 ? block : mean_ + (1 - std::pow(0.999, static_cast<double>(symbols.size()))) * (block - mean_);
  const float k = mean_ > 0 ? static_cast<float>(32 / mean_) : 0;
  // Rounded half away from 0; what rounds to 0 keeps its sign as +-1; only 0 gives 0.
  // Branch-free, so that the compiler can keep it in vectors.
  for (std::size_t j = 0; j < symbols.size(); ++j) {
    const float x = symbols[j].real();
    const float v = std::clamp(x * k, -127.0f, 127.0f);
    float r = std::trunc(v + std::copysign(0.5f, v));
    r = r == 0 ? std::copysign(1.0f, x) : r;
    out[j] = static_cast<int8_t>(x == 0 ? 0.0f : r);
  }
}

int8_t SoftScaler::Map(float value) {
  const cf z{value, 0};
  int8_t out;
  Map(std::span(&z, 1), &out);
  return out;
}

}  // namespace lrit::demod
