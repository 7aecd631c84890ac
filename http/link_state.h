// What the link is doing, judged from what arrives: nothing at all, only fill frames,
// frames with data but no file completed for long, or files coming. Pure bookkeeping over
// counters and the caller's clock, so that the same rules serve the programs and can be
// checked case by case.
#pragma once

#include <cstdint>
#include <optional>

namespace lrit {

enum class link_condition {
  no_input,   // no frame for `no_input_seconds` (or none yet)
  fill_only,  // frames, but only fill (virtual channel 63) for `no_input_seconds`
  stalled,    // frames with data, but no file completed for `stalled_seconds`
  receiving,  // files completing
};

// The words the API, the metrics and the messages use.
const char* LinkConditionName(link_condition condition);

// A threshold as the command line gives it: seconds from 1 to 10000000, or nothing.
std::optional<double> ParseLinkSeconds(const char* text);

struct link_thresholds {
  double no_input_seconds = 10;  // a downlink sends a frame every few milliseconds, fill
                                 // included: ten seconds without one is no accident
  double stalled_seconds = 600;  // GOES and GK-2A send a file at least every few minutes
};

class LinkMonitor {
 public:
  // `now`: seconds on a steady clock; the run starts with no input.
  LinkMonitor(const link_thresholds& thresholds, double now);

  // The counters as they stand at `now` (they only grow): every frame, the frames of
  // data channels (all but fill) and the files completed. Returns whether the condition
  // changed.
  bool Observe(double now, uint64_t frames, uint64_t data_frames, uint64_t files_completed);

  link_condition condition() const { return condition_; }
  // When the condition began (on the caller's clock).
  double since() const { return since_; }

 private:
  link_condition Judge(double now) const;

  link_thresholds thresholds_;
  link_condition condition_ = link_condition::no_input;
  double since_;
  uint64_t frames_ = 0, data_frames_ = 0, files_ = 0;
  // When each counter last grew; negative: never.
  double last_frame_ = -1, last_data_ = -1, last_file_ = -1;
  double data_began_ = -1;  // when data frames came while the link was judged without them
};

}  // namespace lrit
