// Samples from an SDR through SoapySDR, read on a thread of their own into a bounded
// ring (live: overruns dropped and counted). A device that stops answering (a read error,
// or no samples for two seconds) is reported and opened again, after a back-off that
// doubles up to a limit. Built without SoapySDR (sdr_none.cpp), Available() is false and
// the constructor throws.
#pragma once

#include <chrono>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace lrit::demod {

struct sdr_options {
  std::string args;              // SoapySDR device arguments, e.g. "driver=rtlsdr"
  double frequency_hz = 0;
  double sample_rate = 0;
  std::optional<double> gain_db;  // none: the device's automatic gain
  double ppm = 0;                 // frequency correction of the device's oscillator
  bool bias_tee = false;          // through the device's "biastee" setting
  std::size_t ring_samples = std::size_t{1} << 22;
  double first_backoff_s = 0.5, max_backoff_s = 10;
  // What happened to the device, one line each (opened, lost, re-opened, settings it
  // lacks); called on the reading thread.
  std::function<void(const std::string&)> report;
};

class SdrSource {
 public:
  static bool Available();
  // Throws std::runtime_error when the device cannot be opened the first time.
  explicit SdrSource(const sdr_options& options);
  ~SdrSource();
  SdrSource(const SdrSource&) = delete;
  SdrSource& operator=(const SdrSource&) = delete;

  // Waits for samples, at most `wait`; 0 after Stop() or when `wait` passed first.
  std::size_t Read(std::span<std::complex<float>> out,
                   std::chrono::milliseconds wait = std::chrono::milliseconds::max());
  void Stop();
  uint64_t Overruns() const;       // samples dropped because the ring was full
  uint64_t DeviceOverflows() const;  // overflows the device itself reported
  uint64_t Reopens() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace lrit::demod
