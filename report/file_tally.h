// The files of a run as the summary and --stats tell them: the damaged ones and the
// unfinished ones, each in the order they ended, and how many could not be written. Fed by
// file output's events, read by the program's thread.
//
// A capture runs for months and its lists are copied out every second (--http, --stats):
// each keeps the latest files only, and counts them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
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
  // How many damaged and how many unfinished files are listed: the latest.
  static constexpr size_t kListed = 100;

  explicit FileTally(size_t listed = kListed);

  void OnFileEvent(const file_event& event) override;

  // Completed files with damage, the latest `listed`, oldest first.
  std::vector<reported_file> Damaged() const;
  // Files closed before their last segment (at the end of the input, or taken over by the
  // channel's next file): under their names, but not whole. The latest `listed`, oldest
  // first, each with what damaged it.
  std::vector<reported_file> Unfinished() const;
  // Every damaged and every unfinished file of the run, listed or not.
  uint64_t DamagedTotal() const;
  uint64_t UnfinishedTotal() const;
  // Files that could not be created, written or put under their names: one each (file
  // output gives up on a file at its first failure).
  uint64_t Errors() const;

 private:
  const size_t listed_;
  mutable std::mutex mutex_;
  std::deque<reported_file> damaged_;
  std::deque<reported_file> unfinished_;
  uint64_t damaged_total_ = 0;
  uint64_t unfinished_total_ = 0;
  uint64_t errors_ = 0;
};

}  // namespace lrit
