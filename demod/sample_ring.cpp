/*
 * Passes samples from a producer to a consumer through a circular buffer whose state is guarded by
 * one mutex. Push waits on writable_ and Pop on readable_, and each wakes the other side once it
 * has moved samples. Close lets the consumer drain what is left, while Cancel ends both sides at
 * once and abandons it.
 */
#include "demod/sample_ring.h"

#include <algorithm>

namespace lrit::demod {

// At least one slot, because the index arithmetic takes remainders by the size.
SampleRing::SampleRing(std::size_t capacity) : data_(std::max<std::size_t>(capacity, 1)) {}

bool SampleRing::Push(std::span<const std::complex<float>> samples, bool wait) {
  std::unique_lock lock(mutex_);
  while (!samples.empty()) {
    if (cancelled_) return false;
    std::size_t room = data_.size() - size_;
    if (room == 0) {
      if (!wait) {
        // What fitted is already stored: with room for 3 of 10 samples, the first pass keeps 3 and
        // this one counts 7. Dropping is still success, as only Cancel makes Push fail.
        dropped_ += samples.size();
        return true;
      }
      writable_.wait(lock, [&] { return cancelled_ || size_ < data_.size(); });
      continue;
    }
    const std::size_t n = std::min(room, samples.size());
    // With 8 slots, head_ 6 and size_ 1, the next samples go to slots 7, 0 and 1.
    for (std::size_t i = 0; i < n; ++i) data_[(head_ + size_ + i) % data_.size()] = samples[i];
    size_ += n;
    pushed_ += n;
    samples = samples.subspan(n);
    readable_.notify_one();
  }
  return !cancelled_;
}

void SampleRing::Close(std::string error) {
  std::lock_guard lock(mutex_);
  closed_ = true;
  error_ = std::move(error);
  readable_.notify_all();
}

void SampleRing::Cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  writable_.notify_all();
  readable_.notify_all();
}

std::size_t SampleRing::Pop(std::span<std::complex<float>> out, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  const auto ready = [&] { return size_ > 0 || closed_ || cancelled_; };
  // The maximum gets a wait without a deadline, since adding it to the current time would
  // overflow.
  if (wait == std::chrono::milliseconds::max())
    readable_.wait(lock, ready);
  else if (!readable_.wait_for(lock, wait, ready))
    return 0;
  if (cancelled_) return 0;
  const std::size_t n = std::min(size_, out.size());
  for (std::size_t i = 0; i < n; ++i) out[i] = data_[(head_ + i) % data_.size()];
  head_ = (head_ + n) % data_.size();
  size_ -= n;
  writable_.notify_one();
  return n;
}

bool SampleRing::Ended() const {
  std::lock_guard lock(mutex_);
  return cancelled_ || (closed_ && size_ == 0);
}

uint64_t SampleRing::Dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

uint64_t SampleRing::Pushed() const {
  std::lock_guard lock(mutex_);
  return pushed_;
}

std::string SampleRing::Error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

}  // namespace lrit::demod
