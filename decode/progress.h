// The progress line: shown only on a terminal and only once a run has lasted a second.
// A live stream's line shows the current rate in frames per second.
#pragma once

#include <cstdint>
#include <functional>

namespace lrit {

class Progress {
 public:
  // `total_bytes`: the size of all inputs, 0 when unknown.
  // `live`: a stream without an end, whose current rate matters more than the mean.
  explicit Progress(uint64_t total_bytes, bool live = false);

  void Update(uint64_t bytes, uint64_t frames);
  // Runs `task` from Update every `seconds` (whether or not the line is shown).
  void Every(double seconds, std::function<void()> task);
  // Clears the line, if one was shown.
  void Finish();

 private:
  uint64_t total_;
  bool live_;
  bool enabled_;
  uint64_t last_frames_ = 0;
  double last_ = 0;
  bool shown_ = false;
  double start_;
  double next_;
  std::function<void()> task_;
  double task_interval_ = 0;
  double task_next_ = 0;
};

}  // namespace lrit
