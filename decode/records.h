// The record formats a recording may hold, and the hand-over of whole records to the
// per-frame step. Every input kind (recording files, pipes, network streams) cuts its
// bytes into records of one of these formats and passes them here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "files/file_output.h"

namespace lrit {

struct format_info {
  const char* name;
  size_t record_size;   // bytes per record in the recording
  size_t vcdu_offset;   // where the VCDU starts inside a record
  size_t copy_size;     // bytes copied into `frame`
};

// The formats by name.
extern const format_info FORMATS[3];
inline constexpr const format_info* UNITS_FORMAT = &FORMATS[0];
inline constexpr const format_info* VCDU_FORMAT = &FORMATS[1];
inline constexpr const format_info* CADU_FORMAT = &FORMATS[2];

// The format called `name`, or null.
const format_info* FindFormat(const char* name);

// The VCDU's version number (2 bits: 01 for the downlink's frames) and spacecraft id
// (8 bits) of a record of `format`; the virtual channel id follows them.
inline unsigned VcduVersion(const uint8_t* record, const format_info& format) {
  return record[format.vcdu_offset] >> 6;
}
inline unsigned SpacecraftId(const uint8_t* record, const format_info& format) {
  const uint8_t* v = record + format.vcdu_offset;
  return static_cast<unsigned>(((v[0] & 0x3F) << 2) | (v[1] >> 6));
}
bool StartsWithSyncMarker(const uint8_t* record);

// Counts over the whole run, shared by every input.
struct run_counts {
  uint64_t bytes = 0;          // bytes read from all recordings
  uint64_t frames = 0;         // frames handed to Process_Frame
  uint64_t bad_markers = 0;    // CADUs skipped because their sync marker was wrong
  uint64_t partial_records = 0;
  uint64_t other_channels = 0;  // frames of channels left out by --vcid
  uint64_t other_messages = 0;  // network messages that are neither a VCDU nor a CADU
  uint64_t other_spacecraft = 0;  // frames whose VCDU version or spacecraft id is not the
                                  // stream's (FrameFeed)
};

// How many of an input's first records tell its stream's spacecraft id: the records
// format detection judges.
inline constexpr size_t STREAM_ID_RECORDS = 64;

// The virtual channels whose frames are decoded (--vcid); all of them unless narrowed.
// Fill frames (channel 63) always pass: they carry nothing and are counted as fill.
using channel_set = std::array<bool, 64>;
constexpr channel_set ALL_CHANNELS = [] {
  channel_set all{};
  all.fill(true);
  return all;
}();

// Where every input's records go: the per-frame step, with the run's counts, the channels
// wanted and the file output whose finished work live inputs write as they go.
class FrameFeed {
 public:
  FrameFeed(FileOutput& output, const channel_set& wanted)
      : output_(output), wanted_(wanted) {}

  // Feeds `count` whole records of `format` starting at `records` to Process_Frame, one
  // by one through `frame`. CADUs without the sync marker are skipped: the first of an
  // input is reported with its position (`input` names the input, `offset` is where
  // `records` starts in it) and all are counted in `bad_here`. Frames of a VCDU version
  // other than 01 (the only one of the downlink's frames) or of another spacecraft than
  // the stream's are counted in other_spacecraft and skipped. The stream's spacecraft is
  // the most common among the version-01 frames of the first STREAM_ID_RECORDS records of
  // the input's first call (of a message stream: its first frame).
  void Records(const uint8_t* records, size_t count, const format_info& format,
               const char* input, uint64_t offset, uint64_t& bad_here);

  // One message or datagram of a live stream: an 892-byte VCDU or a 1024-byte CADU (sync
  // marker first) is fed as one record; anything else is counted in other_messages. What
  // the decode pool has finished is written then, so that the fill frames a link sends
  // between files never hold a finished file back.
  void Message(const uint8_t* message, size_t size, const char* input);

  // A new input begins: its stream's spacecraft id is learnt anew.
  void StartInput() { stream_known_ = false; }

  // A live input's bytes arrived: what the decode pool has finished is written.
  void WriteFinished() { output_.WriteFinished(); }

  // The input has nothing to read for now: packets still being decoded are written and
  // the files that ended meanwhile take their names, so that a link gone quiet leaves no
  // file waiting for frames that may not come.
  void Idle() {
    output_.FinishPackets();
    if (idle_task) idle_task();
  }

  run_counts counts;
  // Run at every Idle, after the finished packets are written: --http publishes the
  // counters there, so that a pause in the input shows at once.
  std::function<void()> idle_task;

 private:
  // Learns the stream's spacecraft id from the first records of an input.
  void LearnStream(const uint8_t* records, size_t count, const format_info& format);

  FileOutput& output_;
  const channel_set wanted_;
  bool stream_known_ = false;
  unsigned stream_scid_ = 0;
};

}  // namespace lrit
