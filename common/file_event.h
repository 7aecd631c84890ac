// What file output tells about the files it has finished, and the interface of those that
// take it: the report, the statistics, the images and whatever else turns files into what
// a station owner looks at. File output delivers the events (files/events.h).
#pragma once

#include <cstdint>
#include <string>

namespace lrit {

enum class file_event_kind {
  done,        // completed under its name (`path`), clean or damaged
  damaged,     // follows the done of a file with `damage` bits set (unfinished has its own)
  unfinished,  // closed before its last segment; `at_end` when the input ended
  failed,      // could not be created, written or put under its name; `what` says why
  notice,      // worth telling but no failure (a name cut to fit, a file kept aside)
};

struct file_event {
  file_event_kind kind = file_event_kind::notice;
  int vc = 0;
  std::string name;    // the file's name on disk (or the annotation text when it has none)
  std::string path;    // where it lies (done)
  std::string what;    // failed, notice
  uint32_t damage = 0; // damage_kind bits of what touched the file
  bool at_end = false; // unfinished: closed because the input ended
};

class FileConsumer {
 public:
  virtual ~FileConsumer() = default;
  // Called on the consumer's own thread, one event at a time, in the order they happened.
  virtual void OnFileEvent(const file_event& event) = 0;
};

}  // namespace lrit
