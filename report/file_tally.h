// The files of a run as the summary and --stats tell them: the damaged ones and the
// unfinished ones, each in the order they ended, and how many could not be written. Fed by
// file output's events, read by the program's thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/file_event.h"

namespace lrit {

// A file named in the report: its channel, its name on disk and damage_kind bits.
struct reported_file {
  int vc;
  std::string name;
  uint32_t damage;
};

class FileTally : public FileConsumer {
 public:
  void OnFileEvent(const file_event& event) override;

  std::vector<reported_file> Damaged() const;
  // Files closed before their last segment (at the end of the input, or taken over by the
  // channel's next file): under their names, but not whole.
  std::vector<reported_file> Unfinished() const;
  // Files that could not be created, written or put under their names: one each (file
  // output gives up on a file at its first failure), and one more for a failed file whose
  // remains could not be put in place either.
  uint64_t Errors() const;

 private:
  mutable std::mutex mutex_;
  std::vector<reported_file> damaged_;
  std::vector<reported_file> unfinished_;
  uint64_t errors_ = 0;
};

}  // namespace lrit
