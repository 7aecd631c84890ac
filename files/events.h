// The delivery of finished-file events (common/file_event.h) to their consumers. Events
// are posted after the file is on disk and delivered to each consumer on a thread of its
// own behind a bounded queue, so that no consumer runs inside the frame walk or can slow
// reading. A consumer that falls behind loses events rather than holding the link up;
// what it lost is counted and told.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/file_event.h"

namespace lrit {

// The consumers and their threads. Owned by file output; the consumers must outlive it.
class FileEvents {
 public:
  FileEvents() = default;
  // Delivers what is queued, then joins the threads.
  ~FileEvents();
  FileEvents(const FileEvents&) = delete;
  FileEvents& operator=(const FileEvents&) = delete;

  // `name` says who it is in the line that tells of lost events; at most `queue_limit`
  // events wait for it.
  void Add(FileConsumer& consumer, std::string name, size_t queue_limit);

  void Post(const file_event& event);

  // Waits until every consumer has taken every event posted so far.
  void Flush();

  struct loss {
    std::string consumer;
    uint64_t events;
  };
  // Consumers that lost events because their queue was full.
  std::vector<loss> Losses() const;

 private:
  struct lane {
    FileConsumer* consumer = nullptr;
    std::string name;
    size_t limit = 0;
    std::deque<file_event> queue;
    bool busy = false;
    uint64_t lost = 0;
    std::thread thread;
  };
  void Run(lane& l);

  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::condition_variable idle_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<lane>> lanes_;
};

}  // namespace lrit
