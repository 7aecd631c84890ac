// Threads that Rice-decompress batches of packets while the frame walk goes on. The pool
// knows nothing of channels or files: it decodes what it is handed and says when a batch
// is done; file output keeps the order in which the results are written.
//
// Packets travel in batches: consecutive packets of one file are gathered and decoded one
// after the other into one block of memory, so that the hand-over between threads, and
// its locking, is paid once a batch rather than once a packet, and the decoded lines come
// back as one span that the file takes in one write.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lrit {

// The Rice parameters of a file, the same for all of its packets.
struct rice_params {
  int32_t flags = 0, bits_per_pixel = 0, pixels_per_block = 0, columns = 0,
          lines_per_packet = 0;
  bool operator==(const rice_params&) const = default;
};

// One packet of a batch. The packets' data fields lie back to back in the batch's input,
// and their outputs back to back in its output, each where the one before ends.
struct rice_packet {
  uint64_t received = 0;  // the file's bytes received when it was handed in
  int32_t length = 0;
  int32_t out_size = 0;
  bool decoded = false;
};

// A batch of one file's packets and what decoding them gave. What the owner sets before
// the batch is published is read by a worker; the results are the worker's until done()
// says so, then the owner's again.
struct rice_batch {
  rice_params params;
  int32_t capacity = 0;  // output bytes per packet at most: what the memory bound counts
  std::vector<uint8_t> input;  // the packets' data fields back to back
  std::vector<rice_packet> packets;

  // Results. Each packet's decompressor works in 4 x capacity bytes from where the one
  // before it ended, so the outputs lie back to back from output[0]. A failure to set up
  // (no memory for the output) leaves `failed_at` at the packet it stopped at, with the
  // exception's text; it is packets.size() otherwise.
  std::unique_ptr<uint8_t[]> output;
  size_t output_room = 0;
  size_t failed_at = 0;
  std::string error;

  bool published = false;
  std::atomic<bool> finished{false};
  bool done() const { return finished.load(std::memory_order_acquire); }

  // Made ready for the next packets; ordinary output room is kept.
  void Clear();
};

class DecodePool {
 public:
  // `threads` decode: n > 1 starts n - 1 workers, and the owner decodes too while it
  // waits; 0 or 1 starts none. With `block_signals`, workers block every signal, so that
  // a stop signal interrupts the thread that reads the input, not a worker.
  DecodePool(int threads, bool block_signals);
  // Finishes what was published, then joins the workers.
  ~DecodePool();
  DecodePool(const DecodePool&) = delete;
  DecodePool& operator=(const DecodePool&) = delete;

  int threads() const { return threads_; }

  // Gives the batch its output room (on the owner's thread, whose allocator then has it
  // back: a block freed by another thread's allocator would stay with that one) and hands
  // it to the workers.
  void Publish(rice_batch& b);

  // Waits until the batch is decoded, decoding published batches here meanwhile rather
  // than idling. A batch not yet published is published first.
  void Wait(rice_batch& b);

  // Decodes a batch on the calling thread.
  static void Decode(rice_batch& b);

  // For tests: while held, workers take no batch, so that batches stay in flight until
  // Release (the owner still decodes what it waits for).
  void Hold();
  void Release();

 private:
  bool DecodeOne(std::unique_lock<std::mutex>& lock);
  void Work(bool block_signals);

  const int threads_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable batch_done_;
  std::deque<rice_batch*> queue_;  // published, not yet taken, in publishing order
  bool stopping_ = false;
  bool held_ = false;
  int idle_workers_ = 0;
  bool owner_waiting_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace lrit
