// The interface every input of lrit-decode implements. A reader takes its bytes from
// wherever it reads them (a recording file, a FIFO or standard input, an nng
// subscription, UDP datagrams), cuts them into records of their format and passes them to
// the feed (FrameFeed::Records, or Message for message streams), which runs the
// per-frame step on each.
#pragma once

#include <cstdint>

#include "decode/progress.h"
#include "decode/records.h"

namespace lrit {

// How reading an input ended.
enum class read_end {
  complete,  // to its end, or stopped by SIGINT/SIGTERM
  failed,    // a read error; every whole record read before it was decoded
  unusable,  // not a recording of frames (nothing of it was decoded)
};

class RecordingReader {
 public:
  virtual ~RecordingReader() = default;

  // Opens the input and checks that it can be used, before any frame of the run is
  // decoded. Adds the input's size to `total_bytes` when it is known. Returns false with a
  // message otherwise.
  virtual bool Open(uint64_t& total_bytes) = 0;

  // Reads the input to its end (a live stream: until SIGINT/SIGTERM), feeding its frames
  // to the per-frame step through `feed`.
  virtual read_end ReadAll(FrameFeed& feed, Progress& progress) = 0;
};

}  // namespace lrit
