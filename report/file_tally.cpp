/*
 * Sorts file events into two lists and a failure count, all behind one mutex, so that one thread
 * can report while another reads.
 */
#include "report/file_tally.h"

namespace lrit {

void FileTally::OnFileEvent(const file_event& event) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (event.kind == file_event_kind::damaged) {
    damaged_.push_back({event.vc, event.name, event.damage});
  } else if (event.kind == file_event_kind::unfinished) {
    unfinished_.push_back({event.vc, event.name, event.damage});
  } else if (event.kind == file_event_kind::failed) {
    ++errors_;
  }
}

std::vector<reported_file> FileTally::Damaged() const {
  std::lock_guard<std::mutex> hold(mutex_);
  // The copy is made before the lock is released, so later events cannot change the list a caller
  // holds.
  return damaged_;
}

std::vector<reported_file> FileTally::Unfinished() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return unfinished_;
}

uint64_t FileTally::Errors() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return errors_;
}

}  // namespace lrit
