// The interface every input of lrit-decode implements. A reader takes its bytes from
// wherever it reads them (a recording file today; standard input, an nng subscription or
// UDP datagrams can follow), cuts them into records of its format and passes them to
// FeedRecords, which runs the per-frame step on each.
#pragma once

#include "decode/progress.h"
#include "decode/records.h"

class RecordingReader {
 public:
  virtual ~RecordingReader() = default;

  // Reads the input to its end, feeding its frames to the per-frame step and adding to
  // `counts`. Returns false when the input could not be read to its end (a message has
  // been printed).
  virtual bool ReadAll(RunCounts& counts, Progress& progress) = 0;
};
