#include "files/decode_pool.h"

#include <exception>

#include "files/signals.h"
#include "rice/RiceDecompression.h"

namespace lrit {
namespace {

// Output room a recycled batch keeps for the next: that of ordinary lines, not of the
// rare packet of megabytes.
constexpr size_t kKeptRoom = 1024 * 1024;

}  // namespace

void rice_batch::Clear() {
  input.clear();
  packets.clear();
  if (output_room > kKeptRoom) {
    output.reset();
    output_room = 0;
  }
  failed_at = 0;
  error.clear();
  published = false;
  finished.store(false, std::memory_order_relaxed);
}

DecodePool::DecodePool(int threads, bool block_signals) : threads_(threads > 1 ? threads : 1) {
  for (int i = 1; i < threads_; ++i) workers_.emplace_back([this, block_signals] { Work(block_signals); });
}

DecodePool::~DecodePool() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
    held_ = false;
  }
  work_ready_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void DecodePool::Decode(rice_batch& b) {
  b.failed_at = 0;
  if (b.output == nullptr) return;  // no memory for it: `error` says so
  try {
    const rice_params& p = b.params;
    const uint8_t* in = b.input.data();
    uint8_t* out = b.output.get();
    for (rice_packet& packet : b.packets) {
      CRiceDecompression rice(p.flags, p.bits_per_pixel, p.pixels_per_block, p.columns,
                              p.lines_per_packet, out);
      packet.decoded = rice.Decompress(in, packet.length);
      packet.out_size = rice.Size();
      in += packet.length;
      out += packet.out_size;
      ++b.failed_at;
    }
  } catch (const std::exception& e) {
    b.error = e.what();
  }
}

// Takes the oldest batch not yet taken and decodes it on this thread; false when there is
// none. Called with `lock` held; returns with it held.
bool DecodePool::DecodeOne(std::unique_lock<std::mutex>& lock) {
  if (queue_.empty()) return false;
  rice_batch* b = queue_.front();
  queue_.pop_front();
  lock.unlock();
  Decode(*b);
  lock.lock();
  b->finished.store(true, std::memory_order_release);
  return true;
}

void DecodePool::Work(bool block_signals) {
  if (block_signals) BlockSignalsOnThisThread();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while ((queue_.empty() || held_) && !stopping_) {
      ++idle_workers_;
      work_ready_.wait(lock);
      --idle_workers_;
    }
    // A worker told to stop still finishes what was published.
    if (!DecodeOne(lock)) return;
    if (owner_waiting_) batch_done_.notify_one();
  }
}

void DecodePool::Publish(rice_batch& b) {
  b.published = true;
  const size_t need = (b.packets.size() + 3) * static_cast<size_t>(b.capacity);
  if (b.output_room < need) {
    b.output.reset();
    b.output_room = 0;
    try {
      b.output = std::make_unique_for_overwrite<uint8_t[]>(need);
      b.output_room = need;
    } catch (const std::exception& e) {
      b.error = e.what();
    }
  }
  if (workers_.empty()) {
    Decode(b);
    b.finished.store(true, std::memory_order_release);
    return;
  }
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    queue_.push_back(&b);
    wake = idle_workers_ > 0 && !held_;
  }
  if (wake) work_ready_.notify_one();
}

void DecodePool::Wait(rice_batch& b) {
  if (!b.published) Publish(b);
  if (b.done()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!b.done()) {
    if (DecodeOne(lock)) continue;
    // The batch is in a worker's hands: it says when one is done while we wait.
    owner_waiting_ = true;
    batch_done_.wait(lock);
    owner_waiting_ = false;
  }
}

void DecodePool::Hold() {
  std::lock_guard<std::mutex> hold(mutex_);
  held_ = true;
}

void DecodePool::Release() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    held_ = false;
  }
  work_ready_.notify_all();
}

}  // namespace lrit
