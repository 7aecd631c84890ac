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

namespace pipeline {
namespace {

// What may wait between hand-in and write: a few dozen packets keep both cores busy
// through the unevenness of the frame walk; the byte bound keeps headers that ask for
// megabytes per packet from multiplying that (a job holds its decompressor's output).
constexpr int kMaxJobs = 64;
constexpr uint64_t kMaxBytes = 4 * 1024 * 1024;
// An idle worker is woken once this many jobs wait, not for each: a wake-up costs about
// as much as decoding a line, and the caller decodes what is left when it must wait.
constexpr size_t kWakeBatch = 4;

// Shared with the workers, under `mutex`: the jobs not yet taken, in hand-in order.
std::mutex mutex;
std::condition_variable work_ready;
std::condition_variable job_done;
std::deque<RiceJob*> queue;
bool stopping = false;
int idle_workers = 0;
bool caller_waiting = false;

// The calling thread's own: each channel's jobs in order, until applied.
std::deque<std::unique_ptr<RiceJob>> channel_jobs[VCID_COUNT];
std::vector<std::unique_ptr<RiceJob>> spare_jobs;
int jobs_in_flight = 0;
uint64_t bytes_in_flight = 0;
uint64_t next_seq = 0;
int thread_count = 0;

void Decode(RiceJob& j) {
  try {
    auto rice = std::make_unique<CRiceDecompression>(j.flags, j.bits_per_pixel,
                                                     j.pixels_per_block, j.columns,
                                                     j.lines_per_packet);
    j.decoded = rice->Decompress(j.input, j.length);
    if (j.capacity > kCopiedOutput) {
      j.rice = std::move(rice);
    } else {
      j.output.assign(rice->Ptr(), rice->Ptr() + rice->Size());
    }
  } catch (const std::exception& e) {
    j.failed_setup = true;
    j.error = e.what();
  }
}

// Takes the oldest job not yet taken and decodes it on this thread; false when there is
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
    // A worker told to stop still finishes what was handed in.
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

// Waits until the job is decoded, decoding queued jobs here meanwhile rather than idling.
void Wait(RiceJob& j) {
  if (j.done.load(std::memory_order_acquire)) return;
  std::unique_lock<std::mutex> lock(mutex);
  while (!j.done.load(std::memory_order_acquire)) {
    if (DecodeOne(lock)) continue;
    // The job is in a worker's hands: it says when one is done while we wait.
    caller_waiting = true;
    job_done.wait(lock);
    caller_waiting = false;
  }
}

void Recycle(std::unique_ptr<RiceJob> j) {
  --jobs_in_flight;
  bytes_in_flight -= static_cast<uint64_t>(j->capacity);
  // The output room of an ordinary packet is kept for the next.
  j->output.clear();
  j->rice.reset();
  j->error.clear();
  j->decoded = false;
  j->failed_setup = false;
  j->done.store(false, std::memory_order_relaxed);
  spare_jobs.push_back(std::move(j));
}

// Applies the job handed in first of all that are in flight: the head of its channel.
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

}  // namespace

void SetThreads(int n) {
  workers.Stop();
  thread_count = n > 1 ? n : 0;
  for (int i = 1; i < thread_count; ++i) workers.threads.emplace_back(Work);
}

int Threads() { return thread_count; }

std::unique_ptr<RiceJob> NewJob() {
  if (spare_jobs.empty()) return std::make_unique<RiceJob>();
  std::unique_ptr<RiceJob> j = std::move(spare_jobs.back());
  spare_jobs.pop_back();
  return j;
}

void Submit(std::unique_ptr<RiceJob> job, void (*apply)(RiceJob&)) {
  const uint64_t bytes = static_cast<uint64_t>(job->capacity);
  while (jobs_in_flight > 0 &&
         (jobs_in_flight >= kMaxJobs || bytes_in_flight + bytes > kMaxBytes)) {
    ApplyOldest(apply);
  }
  job->seq = next_seq++;
  ++jobs_in_flight;
  bytes_in_flight += bytes;
  RiceJob* j = job.get();
  channel_jobs[job->vc].push_back(std::move(job));
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(mutex);
    queue.push_back(j);
    wake = idle_workers > 0 && queue.size() >= kWakeBatch;
  }
  if (wake) work_ready.notify_one();
  // What the workers have finished meanwhile goes out now, so that files grow while the
  // recording is read rather than in bursts.
  for (int vc = 0; vc < VCID_COUNT; ++vc) {
    if (!channel_jobs[vc].empty()) Apply(vc, false, apply);
  }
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

bool Pending(int vc) { return !channel_jobs[vc].empty(); }

}  // namespace pipeline
