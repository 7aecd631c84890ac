#include "demod/demodulator.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace lrit::demod {

namespace {

constexpr double kPi = std::numbers::pi;
// Lock and loss thresholds of the Costas lock metric: 1 / (1 + N0/Es) when locked, so
// still 0.5 at 0 dB Es/N0, and about 0 while the constellation turns.
constexpr double kLockOn = 0.3, kLockOff = 0.15;
// Loop bandwidths relative to the symbol rate, while pulling in and once locked.
constexpr double kCostasWide = 0.01, kCostasNarrow = 0.004;
constexpr double kTimingBandwidth = 0.004;
// The squared signal's line over the mean of the searched bins: about 2 for noise alone,
// 10 and more for either downlink at -1 dB Es/N0.
constexpr double kLineRatio = 5;
// Samples per symbol the timing loop gets at most: above 6, the matched filter decimates.
std::size_t DecimationFor(double sps) { return sps >= 6 ? static_cast<std::size_t>(sps / 3) : 1; }

int SearchBlocks(double sample_rate, std::size_t fft_size) {
  // About 60 ms of signal: enough averaging for the line at 0 dB Es/N0.
  const double blocks = std::ceil(0.06 * sample_rate / static_cast<double>(fft_size));
  return static_cast<int>(std::clamp(blocks, 4.0, 32.0));
}

std::size_t SearchSize(double sample_rate) {
  // Bins of at most ~300 Hz (150 Hz of carrier) and the Costas loop pulls in the rest.
  std::size_t n = 1024;
  while (sample_rate / static_cast<double>(n) > 300 && n < 65536) n *= 2;
  return n;
}

}  // namespace

const char* LockStateName(lock_state state) {
  switch (state) {
    case lock_state::searching: return "searching";
    case lock_state::tracking: return "tracking";
    case lock_state::locked: return "locked";
  }
  return "?";
}

Demodulator::Demodulator(const coding::downlink& link, double sample_rate,
                         coding::SoftSymbolSink& sink, demod_options options)
    : link_(link), sample_rate_(sample_rate), sps_(sample_rate / link.symbol_rate),
      decimation_(DecimationFor(sps_)), sink_(sink), options_(options),
      kernels_(options.kernels != nullptr ? *options.kernels : Kernels::Best()),
      agc_(0.01 * sample_rate, 0.05 * sample_rate),
      acquisition_(sample_rate, options.max_offset_hz, SearchSize(sample_rate),
                   SearchBlocks(sample_rate, SearchSize(sample_rate))),
      matched_(RrcTaps(sps_, link.roll_off, 8), decimation_),
      timing_(sps_ / static_cast<double>(decimation_), kTimingBandwidth),
      costas_(kCostasWide),
      esn0_(4096),
      spectrum_fft_(options.spectrum_bins),
      spectrum_window_(options.spectrum_bins),
      spectrum_sum_(options.spectrum_bins) {
  if (sps_ < 2 || sps_ > 24)
    throw std::invalid_argument("sample rate gives fewer than 2 or more than 24 samples per symbol");
  ring_.assign(options_.constellation_size, cf{0, 0});
  held_.reserve(acquisition_.Length());
  for (std::size_t i = 0; i < options.spectrum_bins; ++i)
    spectrum_window_[i] = static_cast<float>(
        0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / static_cast<double>(options.spectrum_bins)));
  figures_.acquisitions = 1;
  Publish(true);
}

Demodulator::~Demodulator() = default;

void Demodulator::StartSearch() {
  acquisition_.Restart();
  matched_.Reset();
  timing_.Reset();
  costas_.Reset();
  costas_.SetBandwidth(kCostasWide);
  esn0_.Reset();
  held_.clear();
  figures_.state = lock_state::searching;
  ++figures_.acquisitions;
  unlocked_symbols_ = 0;
}

void Demodulator::Samples(std::span<const std::complex<float>> samples) {
  // Bounded working buffers: at most this many samples go through the chain at once.
  constexpr std::size_t kChunk = 16384;
  while (!samples.empty()) {
    auto part = samples.first(std::min(kChunk, samples.size()));
    samples = samples.subspan(part.size());
    figures_.samples_in += part.size();
    samples_since_publish_ += part.size();
    TakeSpectrum(part);  // as it comes, the receiver's DC spike included
    agc_.Measure(part, kernels_);
    while (figures_.state == lock_state::searching && !part.empty()) {
      dc_free_.resize(part.size());
      agc_.RemoveDc(part, dc_free_.data());
      const std::size_t used = acquisition_.Feed(dc_free_);
      held_.insert(held_.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(used));
      part = part.subspan(used);
      if (!acquisition_.Ready()) break;
      figures_.carrier_line_ratio = acquisition_.PeakRatio();
      if (acquisition_.PeakRatio() < kLineRatio) {
        // Noise alone: look again at once rather than track nothing.
        acquisition_.Restart();
        held_.clear();
        ++figures_.acquisitions;
        continue;
      }
      agc_.SetFrequency(2 * kPi * acquisition_.OffsetHz() / sample_rate_);
      figures_.state = lock_state::tracking;
      Replay(kChunk);
    }
    if (figures_.state == lock_state::searching) continue;
    mixed_.resize(part.size());
    agc_.Process(part, mixed_.data(), kernels_);
    Track(mixed_);
  }
  Publish(samples_since_publish_ >= static_cast<uint64_t>(sample_rate_ / 10));
}

void Demodulator::Replay(std::size_t chunk) {
  // The samples the search looked at carry the signal's first symbols (at 2.4 Msps HRIT,
  // 60 ms are three to four CADUs): now that the offset is known they go through the
  // tracking chain first, in working-buffer-sized pieces, before the samples after them.
  std::span<const cf> held(held_);
  while (!held.empty() && figures_.state != lock_state::searching) {
    const auto piece = held.first(std::min(chunk, held.size()));
    held = held.subspan(piece.size());
    mixed_.resize(piece.size());
    agc_.Process(piece, mixed_.data(), kernels_);
    Track(mixed_);
  }
  held_.clear();
}

void Demodulator::Track(std::span<const cf> mixed) {
  filtered_.clear();
  matched_.Process(mixed, filtered_, kernels_);
  symbols_.clear();
  timing_.Process(filtered_, symbols_);
  soft_out_.resize(symbols_.size());
  costas_.Process(symbols_);
  esn0_.Add(symbols_);
  soft_.Map(symbols_, soft_out_.data());
  const std::size_t ring = ring_.size();
  if (ring > 0) {
    // Only the last `ring` symbols can stay.
    const std::size_t from = symbols_.size() > ring ? symbols_.size() - ring : 0;
    for (std::size_t k = from; k < symbols_.size(); ++k) {
      ring_[ring_next_] = symbols_[k];
      ring_next_ = ring_next_ + 1 == ring ? 0 : ring_next_ + 1;
    }
  }
  figures_.symbols_out += symbols_.size();
  if (!soft_out_.empty()) sink_.Symbols(soft_out_);

  // Lock state, with hysteresis; a loop that stays unlocked for 0.3 s searches again.
  const double metric = costas_.LockMetric();
  if (figures_.state == lock_state::locked) {
    if (metric < kLockOff) {
      figures_.state = lock_state::tracking;
      costas_.SetBandwidth(kCostasWide);
    }
  } else if (metric > kLockOn) {
    figures_.state = lock_state::locked;
    costas_.SetBandwidth(kCostasNarrow);
  }
  if (figures_.state == lock_state::locked) {
    unlocked_symbols_ = 0;
  } else {
    unlocked_symbols_ += symbols_.size();
    if (static_cast<double>(unlocked_symbols_) > 0.3 * link_.symbol_rate) StartSearch();
  }

  // Hand the Costas loop's frequency to the mixer once it is more than a few tens of Hz, so
  // that a drifting carrier stays centred in the matched filter.
  const double loop_hz = costas_.Frequency() * link_.symbol_rate / (2 * kPi);
  if (std::abs(loop_hz) > 20) {
    agc_.SetFrequency(agc_.Frequency() + 2 * kPi * loop_hz / sample_rate_);
    costas_.ShiftFrequency(-costas_.Frequency());
  }
}

void Demodulator::TakeSpectrum(std::span<const cf> in) {
  // 16 transforms of consecutive samples, every ~1/20 s.
  const std::size_t n = spectrum_fft_.Size();
  std::size_t i = 0;
  while (i < in.size()) {
    if (spectrum_wait_ > 0) {
      const auto skip = static_cast<std::size_t>(std::min<uint64_t>(spectrum_wait_, in.size() - i));
      spectrum_wait_ -= skip;
      i += skip;
      continue;
    }
    const std::size_t take = std::min(n - spectrum_block_.size(), in.size() - i);
    for (std::size_t k = 0; k < take; ++k)
      spectrum_block_.push_back(in[i + k] * spectrum_window_[spectrum_block_.size()]);
    i += take;
    if (spectrum_block_.size() < n) break;
    spectrum_fft_.Forward(spectrum_block_);
    for (std::size_t k = 0; k < n; ++k) spectrum_sum_[k] += std::norm(spectrum_block_[k]);
    spectrum_block_.clear();
    if (++spectrum_count_ == 16) {
      spectrum_last_.resize(n);
      // Window power gain: sum of w^2 = 3n/8 for Hann.
      const double norm = 16.0 * static_cast<double>(n) * 0.375;
      for (std::size_t k = 0; k < n; ++k) {
        const double p = spectrum_sum_[(k + n / 2) % n] / norm;
        spectrum_last_[k] = static_cast<float>(10 * std::log10(p + 1e-20));
      }
      std::fill(spectrum_sum_.begin(), spectrum_sum_.end(), 0.0);
      spectrum_count_ = 0;
      spectrum_wait_ = static_cast<uint64_t>(sample_rate_ / 20);
    }
  }
}

void Demodulator::Flush() { Publish(true, true); }

void Demodulator::Publish(bool everything, bool wait) {
  figures_.carrier_offset_hz =
      agc_.Frequency() * sample_rate_ / (2 * kPi) + costas_.Frequency() * link_.symbol_rate / (2 * kPi);
  figures_.esn0_db = esn0_.Db();
  figures_.timing_error = timing_.TimingError();
  figures_.clock_offset_ppm = timing_.ClockOffsetPpm();
  figures_.agc_gain_db = 20 * std::log10(agc_.Gain());
  figures_.lock_metric = costas_.LockMetric();
  everything = everything || snapshots_due_;
  // A reader holding the lock makes this copy wait for the next call, never the samples.
  std::unique_lock lock(published_mutex_, std::defer_lock);
  if (wait) {
    lock.lock();
  } else if (!lock.try_lock()) {
    snapshots_due_ = everything;
    return;
  }
  published_figures_ = figures_;
  if (!everything) return;
  snapshots_due_ = false;
  samples_since_publish_ = 0;
  published_constellation_.resize(ring_.size());
  for (std::size_t k = 0; k < ring_.size(); ++k)
    published_constellation_[k] = ring_[(ring_next_ + k) % ring_.size()];
  published_spectrum_ = spectrum_last_;
}

demod_figures Demodulator::Figures() const {
  std::lock_guard lock(published_mutex_);
  return published_figures_;
}

std::vector<std::complex<float>> Demodulator::Constellation() const {
  std::lock_guard lock(published_mutex_);
  return published_constellation_;
}

std::vector<float> Demodulator::Spectrum() const {
  std::lock_guard lock(published_mutex_);
  return published_spectrum_;
}

}  // namespace lrit::demod
