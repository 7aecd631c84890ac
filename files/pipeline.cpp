#include "files/pipeline.h"

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "rice/RiceDecompression.h"

namespace pipeline {
namespace {

// A batch is published to the workers once it holds this many packets or this much
// output: enough to make a hand-over rare next to the decoding, few enough that a worker
// does not wait long for a channel's next lines.
constexpr size_t kBatchPackets = 16;
constexpr int64_t kBatchBytes = 128 * 1024;
// What may wait between hand-in and write: a few batches keep both cores busy through
// the unevenness of the frame walk; the byte bound keeps headers that ask for megabytes
// per packet from multiplying that.
constexpr int kMaxJobs = 8;
constexpr uint64_t kMaxBytes = 4 * 1024 * 1024;
// Output room a recycled batch keeps for the next: that of ordinary lines, not of the
// rare packet of megabytes.
constexpr size_t kKeptRoom = 1024 * 1024;

// Shared with the workers, under `mutex`: the batches not yet taken, in publishing order.
std::mutex mutex;
std::condition_variable work_ready;
std::condition_variable job_done;
std::deque<RiceJob*> queue;
bool stopping = false;
int idle_workers = 0;
bool caller_waiting = false;

// The calling thread's own: each channel's batches in order, until applied; the last may
// still be gathering packets (not published).
std::deque<std::unique_ptr<RiceJob>> channel_jobs[VCID_COUNT];
std::vector<std::unique_ptr<RiceJob>> spare_jobs;
int jobs_in_flight = 0;
uint64_t bytes_in_flight = 0;
uint64_t next_seq = 0;
int thread_count = 0;

uint64_t BoundBytes(const RiceJob& j) {
  return static_cast<uint64_t>(j.packets.size()) * static_cast<uint64_t>(j.capacity);
}

// Decodes the batch's packets one after the other, each with a decompressor of its own
// that works in the batch's output from where the one before ended.
void Decode(RiceJob& j) {
  j.failed_at = 0;
  if (j.output == nullptr) return;  // no memory for it: `error` says so
  try {
    const RiceParams& p = j.params;
    const uint8_t* in = j.input.data();
    uint8_t* out = j.output.get();
    for (RicePacket& packet : j.packets) {
      CRiceDecompression rice(p.flags, p.bits_per_pixel, p.pixels_per_block, p.columns,
                              p.lines_per_packet, out);
      packet.decoded = rice.Decompress(in, packet.length);
      packet.out_size = rice.Size();
      in += packet.length;
      out += packet.out_size;
      ++j.failed_at;
    }
  } catch (const std::exception& e) {
    j.error = e.what();
  }
}

// Takes the oldest batch not yet taken and decodes it on this thread; false when there is
// none. Called with `lock` held; returns with it held.
bool DecodeOne(std::unique_lock<std::mutex>& lock) {
  if (queue.empty()) return false;
  RiceJob* j = queue.front();
  queue.pop_front();
  lock.unlock();
  Decode(*j);
  lock.lock();
  j->done.store(true, std::memory_order_release);
  return true;
}

void Work() {
#ifndef _WIN32
  // Signals are for the thread that reads the input: a stop signal must interrupt its
  // wait for data, which it cannot do when a worker takes it.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
#endif
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    while (queue.empty() && !stopping) {
      ++idle_workers;
      work_ready.wait(lock);
      --idle_workers;
    }
    // A worker told to stop still finishes what was published.
    if (!DecodeOne(lock)) return;
    if (caller_waiting) job_done.notify_one();
  }
}

// The workers, joined when the program ends.
struct Workers {
  std::vector<std::thread> threads;
  void Stop() {
    {
      std::lock_guard<std::mutex> hold(mutex);
      stopping = true;
    }
    work_ready.notify_all();
    for (std::thread& t : threads) t.join();
    threads.clear();
    std::lock_guard<std::mutex> hold(mutex);
    stopping = false;
  }
  ~Workers() { Stop(); }
};
Workers workers;

// Gives the batch its output room (on this thread, whose allocator then has it back: a
// block freed by another thread's allocator would stay with that one) and hands it to the
// workers.
void Publish(RiceJob& j) {
  j.published = true;
  const size_t need = (j.packets.size() + 3) * static_cast<size_t>(j.capacity);
  if (j.output_room < need) {
    j.output.reset();
    j.output_room = 0;
    try {
      j.output = std::make_unique_for_overwrite<uint8_t[]>(need);
      j.output_room = need;
    } catch (const std::exception& e) {
      j.error = e.what();
    }
  }
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(mutex);
    queue.push_back(&j);
    wake = idle_workers > 0;
  }
  if (wake) work_ready.notify_one();
}

// Waits until the batch is decoded, decoding published batches here meanwhile rather than
// idling. A batch still gathering packets is published first.
void Wait(RiceJob& j) {
  if (!j.published) Publish(j);
  if (j.done.load(std::memory_order_acquire)) return;
  std::unique_lock<std::mutex> lock(mutex);
  while (!j.done.load(std::memory_order_acquire)) {
    if (DecodeOne(lock)) continue;
    // The batch is in a worker's hands: it says when one is done while we wait.
    caller_waiting = true;
    job_done.wait(lock);
    caller_waiting = false;
  }
}

void Recycle(std::unique_ptr<RiceJob> j) {
  --jobs_in_flight;
  bytes_in_flight -= BoundBytes(*j);
  // The memory of ordinary batches is kept for the next.
  j->input.clear();
  j->packets.clear();
  if (j->output_room > kKeptRoom) {
    j->output.reset();
    j->output_room = 0;
  }
  j->record = nullptr;
  j->mark = nullptr;
  j->failed_at = 0;
  j->error.clear();
  j->published = false;
  j->done.store(false, std::memory_order_relaxed);
  spare_jobs.push_back(std::move(j));
}

// Applies the batch handed in first of all that are in flight: the head of its channel.
void ApplyOldest(void (*apply)(RiceJob&)) {
  int oldest = -1;
  for (int vc = 0; vc < VCID_COUNT; ++vc) {
    if (!channel_jobs[vc].empty() &&
        (oldest < 0 || channel_jobs[vc].front()->seq < channel_jobs[oldest].front()->seq))
      oldest = vc;
  }
  if (oldest < 0) return;
  auto& jobs = channel_jobs[oldest];
  Wait(*jobs.front());
  apply(*jobs.front());
  std::unique_ptr<RiceJob> j = std::move(jobs.front());
  jobs.pop_front();
  Recycle(std::move(j));
}

std::unique_ptr<RiceJob> SpareJob() {
  if (spare_jobs.empty()) return std::make_unique<RiceJob>();
  std::unique_ptr<RiceJob> j = std::move(spare_jobs.back());
  spare_jobs.pop_back();
  return j;
}

// The channel's batch still gathering packets, if any.
RiceJob* OpenBatch(int vc) {
  auto& jobs = channel_jobs[vc];
  return !jobs.empty() && !jobs.back()->published ? jobs.back().get() : nullptr;
}

}  // namespace

void SetThreads(int n) {
  workers.Stop();
  thread_count = n > 1 ? n : 0;
  for (int i = 1; i < thread_count; ++i) workers.threads.emplace_back(Work);
}

int Threads() { return thread_count; }

void Submit(int vc, cp_pdu* record, uint64_t run, const RiceParams& params, int32_t capacity,
            const uint8_t* data, int32_t length, uint64_t received, void (*apply)(RiceJob&)) {
  const uint64_t bytes = static_cast<uint64_t>(capacity);
  RiceJob* open = nullptr;
  for (;;) {
    open = OpenBatch(vc);
    // A batch holds packets of one file: the same parameters throughout.
    if (open != nullptr && (open->record != record || open->run != run ||
                            !(open->params == params) || open->capacity != capacity)) {
      Publish(*open);
      open = nullptr;
    }
    const bool over = jobs_in_flight > 0 && ((open == nullptr && jobs_in_flight >= kMaxJobs) ||
                                             bytes_in_flight + bytes > kMaxBytes);
    if (!over) break;
    ApplyOldest(apply);
  }
  if (open == nullptr) {
    std::unique_ptr<RiceJob> j = SpareJob();
    j->vc = vc;
    j->record = record;
    j->run = run;
    j->params = params;
    j->capacity = capacity;
    j->seq = next_seq++;
    ++jobs_in_flight;
    open = j.get();
    channel_jobs[vc].push_back(std::move(j));
  }
  RicePacket packet;
  packet.received = received;
  packet.length = length;
  open->input.insert(open->input.end(), data, data + length);
  open->packets.push_back(packet);
  bytes_in_flight += bytes;
  if (open->packets.size() >= kBatchPackets ||
      static_cast<int64_t>(open->packets.size() + 1) * capacity > kBatchBytes) {
    Publish(*open);
  }
  // What the workers have finished meanwhile goes out now, so that files grow while the
  // recording is read rather than in bursts.
  ApplyFinished(apply);
}

void Apply(int vc, bool all, void (*apply)(RiceJob&)) {
  auto& jobs = channel_jobs[vc];
  while (!jobs.empty()) {
    RiceJob& j = *jobs.front();
    if (!j.done.load(std::memory_order_acquire)) {
      if (!all) return;
      Wait(j);
    }
    apply(j);
    std::unique_ptr<RiceJob> done = std::move(jobs.front());
    jobs.pop_front();
    Recycle(std::move(done));
  }
}

void ApplyFinished(void (*apply)(RiceJob&)) {
  for (int vc = 0; vc < VCID_COUNT; ++vc) {
    if (!channel_jobs[vc].empty()) Apply(vc, false, apply);
  }
}

void Mark(int vc, void* mark) {
  if (RiceJob* open = OpenBatch(vc)) Publish(*open);
  std::unique_ptr<RiceJob> j = SpareJob();
  j->vc = vc;
  j->mark = mark;
  j->seq = next_seq++;
  j->published = true;
  j->done.store(true, std::memory_order_relaxed);
  ++jobs_in_flight;
  channel_jobs[vc].push_back(std::move(j));
}

void Retarget(int vc, const cp_pdu* from, cp_pdu* to) {
  for (const std::unique_ptr<RiceJob>& j : channel_jobs[vc]) {
    if (j->record == from) j->record = to;
  }
}

bool PendingFor(int vc, const cp_pdu* record) {
  for (const std::unique_ptr<RiceJob>& j : channel_jobs[vc]) {
    if (j->record == record) return true;
  }
  return false;
}

bool Pending(int vc) { return !channel_jobs[vc].empty(); }

}  // namespace pipeline
