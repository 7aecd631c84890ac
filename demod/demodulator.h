// BPSK demodulator from complex samples to soft symbols, for one downlink at one sample
// rate: DC blocker, AGC, coarse carrier search (+-100 kHz), mixer, root-raised-cosine
// matched filter (decimating above 6 samples per symbol), Gardner timing, Costas loop, soft
// symbols to a coding::SoftSymbolSink. The samples the carrier search looked at go through
// the loops once it has found the offset, so the symbols start with the signal.
// Samples() runs on the caller's thread; Figures(), Constellation() and Spectrum() may be
// called from any other thread: they read copies the sample path refreshes a few times a
// second without ever waiting for a reader.
#pragma once

#include <complex>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "coding/soft_symbols.h"
#include "demod/blocks.h"
#include "demod/kernels.h"

namespace lrit::demod {

enum class lock_state {
  searching,  // the coarse carrier search is running
  tracking,   // loops running, not (yet) locked
  locked,     // the Costas loop's lock metric is above its threshold
};
const char* LockStateName(lock_state state);

struct demod_figures {
  lock_state state = lock_state::searching;
  double carrier_offset_hz = 0;   // mixer plus Costas loop
  double esn0_db = 0;             // M2M4 estimate; -inf when none
  double timing_error = 0;        // mean |Gardner error|, about 0.1 locked in little noise
  double clock_offset_ppm = 0;    // symbol clock against nominal
  double agc_gain_db = 0;         // gain applied to the input to reach unit power
  double lock_metric = 0;         // see Costas::LockMetric
  double carrier_line_ratio = 0;  // of the last carrier search: ~2 for noise, 10+ a signal
  uint64_t symbols_out = 0;
  uint64_t samples_in = 0;
  uint64_t acquisitions = 0;      // coarse searches run (1 + re-acquisitions)
};

struct demod_options {
  // Kernel set; null for Kernels::Best().
  const Kernels* kernels = nullptr;
  double max_offset_hz = 100e3;
  // Symbols kept for Constellation(), and bins of Spectrum().
  std::size_t constellation_size = 2048;
  std::size_t spectrum_bins = 512;
};

class Demodulator {
 public:
  Demodulator(const coding::downlink& link, double sample_rate, coding::SoftSymbolSink& sink,
              demod_options options = {});
  ~Demodulator();
  Demodulator(const Demodulator&) = delete;
  Demodulator& operator=(const Demodulator&) = delete;

  void Samples(std::span<const std::complex<float>> samples);

  // Publishes the figures and snapshots now, waiting for a reader that holds them: for the
  // end of a stream, after which no Samples() call would.
  void Flush();

  demod_figures Figures() const;
  // The last symbols after the Costas loop (unit power), oldest first.
  std::vector<std::complex<float>> Constellation() const;
  // Power spectrum of the input in dB (full scale = 0 dB), bins from -fs/2 to +fs/2,
  // averaged over 16 transforms.
  std::vector<float> Spectrum() const;

  double SamplesPerSymbol() const { return sps_; }
  std::size_t Decimation() const { return decimation_; }
  const Kernels& KernelSet() const { return kernels_; }

 private:
  void Track(std::span<const cf> mixed);
  void StartSearch();
  // Runs the samples the finished search used through the tracking chain.
  void Replay(std::size_t chunk);
  void TakeSpectrum(std::span<const cf> in);
  void Publish(bool everything, bool wait = false);

  const coding::downlink& link_;
  double sample_rate_, sps_;
  std::size_t decimation_;
  coding::SoftSymbolSink& sink_;
  demod_options options_;
  const Kernels& kernels_;

  AgcMixer agc_;
  CoarseAcquisition acquisition_;
  FirDecimator matched_;
  TimingRecovery timing_;
  Costas costas_;
  EsN0Estimator esn0_;
  SoftScaler soft_;

  demod_figures figures_;
  std::vector<cf> dc_free_, mixed_, filtered_, symbols_;
  std::vector<int8_t> soft_out_;
  // The samples the running search has used (at most CoarseAcquisition::Length()), for
  // Replay once it has found the carrier.
  std::vector<cf> held_;
  std::vector<cf> ring_;
  std::size_t ring_next_ = 0;
  uint64_t unlocked_symbols_ = 0;
  uint64_t samples_since_publish_ = 0;
  bool snapshots_due_ = false;  // a copy skipped because a reader held the mutex

  Fft spectrum_fft_;
  std::vector<float> spectrum_window_;
  std::vector<cf> spectrum_block_;
  std::vector<double> spectrum_sum_;
  int spectrum_count_ = 0;
  uint64_t spectrum_wait_ = 0;
  std::vector<float> spectrum_last_;

  mutable std::mutex published_mutex_;
  demod_figures published_figures_;
  std::vector<cf> published_constellation_;
  std::vector<float> published_spectrum_;
};

}  // namespace lrit::demod
