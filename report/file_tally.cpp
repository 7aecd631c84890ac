/*
 * Counts the damaged, unfinished and failed files of a run and remembers the latest of the first
 * two kinds. Events enter through one method that sorts them by kind, and the getters return
 * copies. One mutex guards both lists and the three counts.
 */
#include "report/file_tally.h"

namespace lrit {

namespace {

void Keep(std::deque<reported_file>& list, size_t listed, const file_event& event) {
  // Makes room first: with a limit of 100, the 101st file pushes out the oldest. Callers rule out
  // a limit of 0, which would pop an empty list.
  if (list.size() == listed) list.pop_front();
  list.push_back({event.vc, event.name, event.damage});
}

}  // namespace

FileTally::FileTally(size_t listed) : listed_(listed) {}

void FileTally::OnFileEvent(const file_event& event) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (event.kind == file_event_kind::damaged) {
    ++damaged_total_;
    if (listed_ > 0) Keep(damaged_, listed_, event);
  } else if (event.kind == file_event_kind::unfinished) {
    ++unfinished_total_;
    if (listed_ > 0) Keep(unfinished_, listed_, event);
  } else if (event.kind == file_event_kind::failed) {
    ++errors_;
  }
}

std::vector<reported_file> FileTally::Damaged() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return {damaged_.begin(), damaged_.end()};
}

std::vector<reported_file> FileTally::Unfinished() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return {unfinished_.begin(), unfinished_.end()};
}

uint64_t FileTally::DamagedTotal() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return damaged_total_;
}

uint64_t FileTally::UnfinishedTotal() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return unfinished_total_;
}

uint64_t FileTally::Errors() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return errors_;
}

}  // namespace lrit
