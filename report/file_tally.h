// The files of a run as the summary and --stats tell them: the damaged ones, in the order
// they ended, and how many could not be written. Fed by file output's events, read by the
// program's thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/file_event.h"

namespace lrit {

// A file that ended damaged: its channel, its name on disk and damage_kind bits.
struct damaged_file {
  int vc;
  std::string name;
  uint32_t damage;
};

class FileTally : public FileConsumer {
 public:
  void OnFileEvent(const file_event& event) override;

  std::vector<damaged_file> Damaged() const;
  // Files that could not be created, written or put under their names: one each (file
  // output gives up on a file at its first failure), and one more for a failed file whose
  // remains could not be put in place either.
  uint64_t Errors() const;

 private:
  mutable std::mutex mutex_;
  std::vector<damaged_file> damaged_;
  uint64_t errors_ = 0;
};

}  // namespace lrit
