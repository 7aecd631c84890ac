// The SDR source over SoapySDR's C++ API.
#include <SoapySDR/Device.hpp>
#include <SoapySDR/Errors.hpp>
#include <SoapySDR/Formats.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "demod/sample_ring.h"
#include "demod/sdr_source.h"

namespace lrit::demod {

// Owns the device, its stream, the ring and the thread that moves samples from one to the other.
// The constructor opens the device on the caller's thread, so a first failure is thrown; from then
// on only Run uses device_ and stream_, until the destructor has joined it. mutex_ guards stop_
// alone, as the ring has its own lock.
class SdrSource::Impl {
 public:
  explicit Impl(const sdr_options& options) : options_(options), ring_(options.ring_samples) {
    std::string error;
    if (!Open(error)) throw std::runtime_error("SDR " + options.args + ": " + error);
    thread_ = std::thread([this] { Run(); });
  }

  ~Impl() {
    // Stop comes first so that Run leaves its waits, and the join comes before Close so that the
    // device is not released under a running readStream.
    Stop();
    thread_.join();
    Close();
  }

  void Stop() {
    {
      // Set under the mutex, so that Wait cannot test stop_, miss the notification and then sleep
      // out its full time.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    ring_.Cancel();
  }

  std::size_t Read(std::span<std::complex<float>> out, std::chrono::milliseconds wait) {
    return ring_.Pop(out, wait);
  }
  uint64_t Overruns() const { return ring_.Dropped(); }
  // Atomic because Run counts here while other threads read the counters without taking mutex_.
  std::atomic<uint64_t> reopens_{0};
  std::atomic<uint64_t> device_overflows_{0};

 private:
  void Report(const std::string& line) {
    if (options_.report) options_.report(line);
  }

  bool Open(std::string& error) {
    try {
      device_ = SoapySDR::Device::make(options_.args);
    } catch (const std::exception& e) {
      error = e.what();
      device_ = nullptr;
    }
    if (device_ == nullptr) {
      if (error.empty()) error = "no such device";
      return false;
    }
    try {
      device_->setSampleRate(SOAPY_SDR_RX, 0, options_.sample_rate);
      double frequency = options_.frequency_hz;
      // Without correction in the device, 2 ppm at 1,000,000,000 Hz makes the request about
      // 999,998,000 Hz.
      if (options_.ppm != 0) {
        if (device_->hasFrequencyCorrection(SOAPY_SDR_RX, 0)) {
          device_->setFrequencyCorrection(SOAPY_SDR_RX, 0, options_.ppm);
        } else {
          // An oscillator ppm fast tunes ppm high: ask for correspondingly less.
          frequency /= 1 + options_.ppm * 1e-6;
        }
      }
      device_->setFrequency(SOAPY_SDR_RX, 0, frequency);
      if (options_.gain_db) {
        // Automatic gain goes off before the fixed value is set, so that it does not override it.
        // With no gain given, automatic mode is turned on where the device has it.
        if (device_->hasGainMode(SOAPY_SDR_RX, 0)) device_->setGainMode(SOAPY_SDR_RX, 0, false);
        device_->setGain(SOAPY_SDR_RX, 0, *options_.gain_db);
      } else if (device_->hasGainMode(SOAPY_SDR_RX, 0)) {
        device_->setGainMode(SOAPY_SDR_RX, 0, true);
      }
      if (options_.bias_tee) {
        bool has = false;
        for (const auto& info : device_->getSettingInfo())
          if (info.key == "biastee") has = true;
        if (has) {
          device_->writeSetting("biastee", "true");
        } else {
          Report("the device has no biastee setting: bias-tee left as it is");
        }
      }
      stream_ = device_->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
      if (stream_ == nullptr || device_->activateStream(stream_) != 0) {
        error = "the receive stream did not start";
        // Close copes with a null stream_, so it serves every failure after the device was made,
        // and leaves both pointers null for the next Open.
        Close();
        return false;
      }
    } catch (const std::exception& e) {
      error = e.what();
      Close();
      return false;
    }
    return true;
  }

  void Close() {
    // Run may be stopped between closing a lost device and opening it again, so the destructor can
    // arrive here with nothing to release.
    if (device_ == nullptr) return;
    if (stream_ != nullptr) {
      device_->deactivateStream(stream_);
      device_->closeStream(stream_);
      stream_ = nullptr;
    }
    SoapySDR::Device::unmake(device_);
    device_ = nullptr;
  }

  // Waits `seconds` or until Stop(); false if stopped.
  bool Wait(double seconds) {
    std::unique_lock lock(mutex_);
    // wait_for returns the predicate's value, true when stopped, hence the negation. The predicate
    // also catches a Stop() that came before the wait, and spurious wake-ups.
    return !wake_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stop_; });
  }

  bool Stopped() {
    std::lock_guard lock(mutex_);
    return stop_;
  }

  void Run() {
    std::vector<std::complex<float>> buffer(std::size_t{1} << 15);
    auto last_samples = std::chrono::steady_clock::now();
    while (!Stopped()) {
      void* buffers[] = {buffer.data()};
      int flags = 0;
      long long time_ns = 0;
      // The timeout is in microseconds: at 200000, a silent device still lets the loop look at
      // Stopped() about five times a second.
      const int got = device_->readStream(stream_, buffers, buffer.size(), flags, time_ns, 200000);
      const auto now = std::chrono::steady_clock::now();
      std::string lost;
      if (got > 0) {
        last_samples = now;
        // Never waits for room, as that would hold up reading the device; the ring counts what
        // does not fit. Push fails only once Stop() has cancelled the ring.
        if (!ring_.Push(std::span(buffer.data(), static_cast<std::size_t>(got)), false)) return;
        continue;
      }
      if (got == SOAPY_SDR_OVERFLOW) {
        // Samples were lost before they could be read, but the stream goes on, so this is counted
        // and the device stays open.
        ++device_overflows_;
        continue;
      }
      if (got == SOAPY_SDR_TIMEOUT || got == 0) {
        // One empty read is ordinary; only 2 s without samples counts as a lost device. Other
        // errors lead to reopening at once.
        if (now - last_samples < std::chrono::seconds(2)) continue;
        lost = "no samples for 2 s";
      } else {
        lost = SoapySDR::errToStr(got);
      }
      Report("SDR " + options_.args + " lost (" + lost + "): opening it again");
      Close();
      // The wait comes before each attempt and doubles up to the limit: a first value of 1 and a
      // limit of 30 give 1, 2, 4, 8, 16, 30, 30 seconds.
      double backoff = options_.first_backoff_s;
      while (true) {
        if (!Wait(backoff)) return;
        std::string error;
        if (Open(error)) break;
        Report("SDR " + options_.args + " did not open (" + error + "): trying again");
        backoff = std::min(backoff * 2, options_.max_backoff_s);
      }
      ++reopens_;
      Report("SDR " + options_.args + " open again");
      // The silence is timed afresh; otherwise the time spent reopening would count, and the first
      // empty read could close the device again.
      last_samples = std::chrono::steady_clock::now();
    }
  }

  sdr_options options_;
  SampleRing ring_;
  SoapySDR::Device* device_ = nullptr;
  SoapySDR::Stream* stream_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

bool SdrSource::Available() { return true; }

SdrSource::SdrSource(const sdr_options& options) : impl_(std::make_unique<Impl>(options)) {}
SdrSource::~SdrSource() = default;
std::size_t SdrSource::Read(std::span<std::complex<float>> out, std::chrono::milliseconds wait) {
  return impl_->Read(out, wait);
}
// Final: the ring stays cancelled, so Read returns 0 from then on, even with samples still held.
// The destructor's own call to Stop() then changes nothing more.
void SdrSource::Stop() { impl_->Stop(); }
uint64_t SdrSource::Overruns() const { return impl_->Overruns(); }
uint64_t SdrSource::DeviceOverflows() const { return impl_->device_overflows_; }
uint64_t SdrSource::Reopens() const { return impl_->reopens_; }

}  // namespace lrit::demod
