// The demodulator's blocks, each over spans with its state in the object, in the order the
// samples meet them: AGC and mixer, coarse carrier search, matched filter (decimating),
// symbol timing, Costas loop, Es/N0 and the soft-symbol scale. Demodulator chains them.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "demod/fft.h"
#include "demod/kernels.h"

namespace lrit::demod {

// The root-raised-cosine pulse sampled at `sps` samples per symbol (any real value) over
// +-`span_symbols` symbols, scaled to unit energy (sum of squares 1).
std::vector<float> RrcTaps(double sps, double roll_off, int span_symbols);

// Gains of a second-order loop (proportional, integral) for a noise bandwidth `bn` relative
// to the update rate, damping 1/sqrt(2), and a detector of slope `detector_gain`.
struct loop_gains {
  double kp, ki;
};
loop_gains LoopGains(double bn, double detector_gain);

// Takes out the receiver's DC offset, scales to unit mean power and turns by a
// numerically controlled oscillator, in one pass. The DC offset (the spike of a
// direct-conversion tuner such as the RTL-SDR's) must go before the carrier search: its
// square makes a line at 0 Hz as strong as the carrier's, or stronger. Mean and power
// follow block by block with time constants of `dc_time_constant` and `time_constant`
// samples: a notch a few Hz wide, nothing of a signal 927 or 128 ksym/s wide.
class AgcMixer {
 public:
  AgcMixer(double time_constant, double dc_time_constant);
  // Updates the DC and power estimates from a block (before Process or RemoveDc on it).
  void Measure(std::span<const cf> in, const Kernels& kernels);
  // out = (in - DC) * gain * oscillator.
  void Process(std::span<const cf> in, cf* out, const Kernels& kernels);
  // out = in - DC, for the carrier search.
  void RemoveDc(std::span<const cf> in, cf* out) const;
  // Mixer frequency in radians per sample (the mixer multiplies by exp(-i w n)).
  void SetFrequency(double radians_per_sample) { frequency_ = radians_per_sample; }
  double Frequency() const { return frequency_; }
  double Gain() const { return gain_; }
  cf Dc() const { return dc_; }

 private:
  double time_constant_, dc_time_constant_;
  double power_ = -1;  // none measured yet
  double gain_ = 1;
  cf dc_{0, 0};
  double frequency_ = 0;
  cf phasor_{1, 0};
};

// The carrier's offset from the BPSK signal squared: the square has a line at twice the
// offset whatever the data. Averages the power spectra of `blocks` Hann-windowed blocks of
// `fft_size` samples and interpolates the strongest bin within +-2 `max_offset_hz`.
class CoarseAcquisition {
 public:
  CoarseAcquisition(double sample_rate, double max_offset_hz, std::size_t fft_size, int blocks);
  // Takes samples until the estimate is ready; returns how many of `in` were used.
  std::size_t Feed(std::span<const cf> in);
  bool Ready() const { return done_ == blocks_; }
  double OffsetHz() const { return offset_hz_; }
  // The line's power over the mean of the searched bins: below ~10, no signal was seen.
  double PeakRatio() const { return peak_ratio_; }
  void Restart();
  // Samples one search takes.
  std::size_t Length() const { return fft_.Size() * static_cast<std::size_t>(blocks_); }

 private:
  void Estimate();
  double sample_rate_, max_offset_hz_;
  Fft fft_;
  int blocks_;
  int done_ = 0;
  std::vector<float> window_;
  std::vector<cf> block_;
  std::vector<double> power_;
  double offset_hz_ = 0, peak_ratio_ = 0;
};

// A FIR filter with real taps giving every `decimation`-th output; keeps its history.
class FirDecimator {
 public:
  FirDecimator(std::vector<float> taps, std::size_t decimation);
  // Appends the outputs for `in` to `out`.
  void Process(std::span<const cf> in, std::vector<cf>& out, const Kernels& kernels);
  void Reset();

 private:
  std::vector<float> taps2_;
  std::size_t taps_, decimation_;
  std::vector<cf> buffer_;
  std::size_t next_ = 0;  // index in buffer_ of the next output's first sample
};

// Gardner's timing detector (it needs no carrier lock) with a cubic Lagrange (Farrow)
// interpolator, at 2 or more samples per symbol (3 and more give the interpolator room).
// Output symbols are scaled to unit mean power.
class TimingRecovery {
 public:
  TimingRecovery(double sps, double loop_bandwidth);
  void Process(std::span<const cf> in, std::vector<cf>& symbols);
  void Reset();
  // Mean of |Gardner error| over the last few hundred symbols (normalised to unit power).
  double TimingError() const { return error_mean_; }
  // The symbol clock's offset from nominal, in parts per million (+ = faster).
  // Averaged over a few thousand symbols.
  double ClockOffsetPpm() const { return -frequency_mean_ * 1e6; }

 private:
  double sps_;
  loop_gains gains_;
  std::vector<cf> buffer_;
  double position_ = 1;  // in buffer_, of the next strobe
  bool mid_ = false;     // next strobe is half-way between symbols
  cf previous_{0, 0}, middle_{0, 0};
  double frequency_ = 0, frequency_mean_ = 0;
  double pending_ = 0;  // the last symbol's error, applied at the next
  double power_ = 1;
  uint64_t count_ = 0;
  double error_mean_ = 0;
};

// Second-order decision-directed Costas loop for BPSK at one update per symbol.
class Costas {
 public:
  explicit Costas(double loop_bandwidth);
  // The symbol turned by the loop's phase; advances the loop.
  cf Step(cf symbol);
  // The same for each symbol of a block, in place.
  void Process(std::span<cf> symbols);
  // Radians per symbol the loop turns by now; can be handed to the mixer.
  double Frequency() const { return frequency_; }
  void ShiftFrequency(double radians_per_symbol) { frequency_ += radians_per_symbol; }
  void SetBandwidth(double loop_bandwidth);
  // E[I^2 - Q^2] / E[I^2 + Q^2] over ~1000 symbols: 1 clean and locked, ~0 unlocked,
  // 1 / (1 + N0/Es) locked in noise.
  double LockMetric() const { return lock_; }
  void Reset();

 private:
  loop_gains gains_;
  double frequency_ = 0;
  double pending_ = 0;  // the last error, applied at the next symbol
  double difference_ = 0, sum_ = 0;  // means of I^2 - Q^2 and I^2 + Q^2
  double lock_ = 0;
  cf phasor_{1, 0};
  uint64_t count_ = 0;
};

// Es/N0 from the second and fourth moments of the symbols (M2M4, for a constant-modulus
// signal in complex Gaussian noise).
class EsN0Estimator {
 public:
  explicit EsN0Estimator(double time_constant_symbols);
  void Add(std::span<const cf> symbols);
  // In dB; -inf before there is an estimate or where the noise swamps it.
  double Db() const;
  void Reset();

 private:
  double alpha_;
  double m2_ = 0, m4_ = 0;
  std::size_t count_ = 0;
};

// The soft symbol of I: the mean |I| maps to 32, clipped to +-127, 0 only for exactly 0.
// The mean follows the block's mean |I| with a time constant of 1000 symbols.
class SoftScaler {
 public:
  void Map(std::span<const cf> symbols, int8_t* out);
  int8_t Map(float value);
  void Reset() { mean_ = 0; }

 private:
  double mean_ = 0;
};

}  // namespace lrit::demod
