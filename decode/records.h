// The record formats a recording may hold, and the hand-over of whole records to the
// per-frame step. Every input kind (recording files today; pipes and network streams
// later) cuts its bytes into records of one of these formats and passes them here.
#pragma once

#include <cstddef>
#include <cstdint>

struct FormatInfo {
  const char* name;
  size_t record_size;   // bytes per record in the recording
  size_t vcdu_offset;   // where the VCDU starts inside a record
  size_t copy_size;     // bytes copied into `frame`
};

// The formats by name; the first is the default.
extern const FormatInfo kFormats[3];

// The format called `name`, or null.
const FormatInfo* FindFormat(const char* name);

// Counts over the whole run, shared by every input.
struct RunCounts {
  uint64_t bytes = 0;          // bytes read from all recordings
  uint64_t frames = 0;         // frames handed to Process_Frame
  uint64_t bad_markers = 0;    // CADUs skipped because their sync marker was wrong
  uint64_t partial_records = 0;
};

// Feeds `count` whole records of `format` starting at `records` to Process_Frame, one by
// one through `frame`. CADUs without the sync marker are skipped: the first of an input is
// reported with its position (`input` names the input, `offset` is where `records` starts
// in it) and all are counted in `bad_here`.
void FeedRecords(const uint8_t* records, size_t count, const FormatInfo& format,
                 const char* input, uint64_t offset, uint64_t& bad_here, RunCounts& counts);
