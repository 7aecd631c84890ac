#include "report/file_tally.h"

namespace lrit {

void FileTally::OnFileEvent(const file_event& event) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (event.kind == file_event_kind::damaged) {
    damaged_.push_back({event.vc, event.name, event.damage});
  } else if (event.kind == file_event_kind::failed) {
    ++errors_;
  }
}

std::vector<damaged_file> FileTally::Damaged() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return damaged_;
}

uint64_t FileTally::Errors() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return errors_;
}

}  // namespace lrit
