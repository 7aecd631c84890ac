// A bounded first-in first-out queue of received bytes, kept as a ring.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lrit {

class ByteQueue {
 public:
  explicit ByteQueue(uint32_t capacity) : ring_(capacity) {}

  uint32_t size() const { return size_; }
  uint32_t capacity() const { return static_cast<uint32_t>(ring_.size()); }
  uint32_t Room() const { return capacity() - size_; }

  // Appends up to `count` bytes, as many as there is room for; returns how many.
  uint32_t Push(const uint8_t* bytes, uint32_t count) {
    count = std::min(count, Room());
    if (count == 0) return 0;
    const uint32_t tail = (head_ + size_) % capacity();
    const uint32_t first = std::min(count, capacity() - tail);
    std::memcpy(ring_.data() + tail, bytes, first);
    std::memcpy(ring_.data(), bytes + first, count - first);
    size_ += count;
    return count;
  }

  // Moves up to `count` bytes from the front into `bytes`; returns how many.
  uint32_t Pop(uint8_t* bytes, uint32_t count) {
    count = std::min(count, size_);
    if (count == 0) return 0;
    const uint32_t first = std::min(count, capacity() - head_);
    std::memcpy(bytes, ring_.data() + head_, first);
    std::memcpy(bytes + first, ring_.data(), count - first);
    head_ = (head_ + count) % capacity();
    size_ -= count;
    return count;
  }

  void Clear() {
    head_ = 0;
    size_ = 0;
  }

 private:
  std::vector<uint8_t> ring_;
  uint32_t head_ = 0;
  uint32_t size_ = 0;
};

}  // namespace lrit
