// A bounded ring of samples between a reading thread (file, FIFO, SDR) and the
// demodulator. A recording is read without loss (the producer waits for room); a live
// source never waits: what does not fit is dropped and counted.
#pragma once

#include <chrono>
#include <complex>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace lrit::demod {

class SampleRing {
 public:
  explicit SampleRing(std::size_t capacity);
  // Adds samples; `wait` for room (a recording) or drop what does not fit (live). False
  // once the consumer has gone (Cancel).
  bool Push(std::span<const std::complex<float>> samples, bool wait);
  // The producer's end: no more samples; `error` empty for a plain end of stream.
  void Close(std::string error = {});
  // Waits for at least one sample or the end, at most `wait`; 0 at the end (or after
  // Cancel), or when `wait` passed first (Ended tells which).
  std::size_t Pop(std::span<std::complex<float>> out,
                  std::chrono::milliseconds wait = std::chrono::milliseconds::max());
  // Whether the producer has closed and every sample was taken, or the ring was cancelled.
  bool Ended() const;
  // The consumer's end: wakes a waiting producer and makes Push fail.
  void Cancel();
  uint64_t Dropped() const;
  uint64_t Pushed() const;
  std::string Error() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable readable_, writable_;
  std::vector<std::complex<float>> data_;
  std::size_t head_ = 0, size_ = 0;
  bool closed_ = false, cancelled_ = false;
  uint64_t dropped_ = 0, pushed_ = 0;
  std::string error_;
};

}  // namespace lrit::demod
