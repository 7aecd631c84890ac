/*
 * Gives each consumer a lane: a queue and a thread that takes events from it in posting order. One
 * mutex guards the queues, counters and stop flag, and is released while a consumer runs. Post
 * wakes the lanes; a lane whose queue has run empty wakes Flush.
 */
#include "files/events.h"

#include "files/signals.h"

namespace lrit {

FileEvents::~FileEvents() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  posted_.notify_all();
  for (auto& l : lanes_) l->thread.join();
}

void FileEvents::Add(FileConsumer& consumer, std::string name, size_t queue_limit) {
  auto l = std::make_unique<lane>();
  l->consumer = &consumer;
  l->name = std::move(name);
  l->limit = queue_limit > 0 ? queue_limit : 1;
  lane& added = *l;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    lanes_.push_back(std::move(l));
  }
  // The lane is on the heap, so this reference survives growth of lanes_.
  added.thread = std::thread([this, &added] { Run(added); });
}

void FileEvents::Post(const file_event& event) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (lanes_.empty()) return;
    for (auto& l : lanes_) {
      // An event being delivered has left the queue: with limit 2, one in delivery and two waiting
      // fit, and the next is lost.
      if (l->queue.size() >= l->limit) {
        ++l->lost;
        continue;
      }
      l->queue.push_back(event);
    }
  }
  posted_.notify_all();
}

void FileEvents::Run(lane& l) {
  // A stop signal is for the thread that reads the input.
  BlockSignalsOnThisThread();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    posted_.wait(lock, [&] { return !l.queue.empty() || stopping_; });
    if (l.queue.empty()) return;  // stopping, and everything delivered
    file_event event = std::move(l.queue.front());
    l.queue.pop_front();
    // Set before the lock is released: Flush would otherwise see an empty queue while the event is
    // still being delivered.
    l.busy = true;
    lock.unlock();
    l.consumer->OnFileEvent(event);
    lock.lock();
    l.busy = false;
    if (l.queue.empty()) idle_.notify_all();
  }
}

void FileEvents::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [&] {
    for (const auto& l : lanes_)
      if (!l->queue.empty() || l->busy) return false;
    return true;
  });
}

std::vector<FileEvents::loss> FileEvents::Losses() const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<loss> out;
  for (const auto& l : lanes_)
    if (l->lost > 0) out.push_back({l->name, l->lost});
  return out;
}

}  // namespace lrit
