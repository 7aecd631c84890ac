// IQ samples from a file, a FIFO or standard input ("-"), read on a thread of their own
// into a bounded ring. A regular file is a recording: read as fast as the demodulator
// takes it, never dropping. A FIFO or a pipe is live: samples that find the ring full are
// dropped and counted (Overruns), never silently.
#pragma once

#include <atomic>
#include <chrono>
#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <thread>

#include "demod/sample_format.h"
#include "demod/sample_ring.h"

namespace lrit::demod {

struct iq_source_options {
  std::string path;  // "-" for standard input
  sample_format format = sample_format::cs8;
  std::size_t ring_samples = std::size_t{1} << 21;
};

class IqSource {
 public:
  // Throws std::runtime_error when the path cannot be opened.
  explicit IqSource(const iq_source_options& options);
  ~IqSource();
  IqSource(const IqSource&) = delete;
  IqSource& operator=(const IqSource&) = delete;

  // Waits for samples, at most `wait`; 0 at the end of the stream (Error() tells a read
  // error from it) or when `wait` passed first (Ended() tells which).
  std::size_t Read(std::span<std::complex<float>> out,
                   std::chrono::milliseconds wait = std::chrono::milliseconds::max());
  bool Ended() const { return ring_.Ended(); }
  bool Live() const { return live_; }
  uint64_t Overruns() const { return ring_.Dropped(); }
  uint64_t SamplesRead() const { return ring_.Pushed() + ring_.Dropped(); }
  std::string Error() const { return ring_.Error(); }

 private:
  void Run();
  iq_source_options options_;
  int fd_ = -1;
  bool owns_fd_ = false;
  bool live_ = false;
  SampleRing ring_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace lrit::demod
