// The progress line: shown only on a terminal and only once a run has lasted a second.
// A live stream's line shows the current rate in frames per second. Messages printed
// while it is on screen go through PrintMessage, which clears it first.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lrit {

class Progress {
 public:
  // `total_bytes`: the size of all inputs, 0 when unknown.
  // `live`: a stream without an end, whose current rate matters more than the mean.
  explicit Progress(uint64_t total_bytes, bool live = false);

  void Update(uint64_t bytes, uint64_t frames);
  // Runs `task` from Update every `seconds` (whether or not the line is shown), beside
  // the tasks given before.
  void Every(double seconds, std::function<void()> task);
  // Text added at the line's end each time it is drawn (e.g. the demodulator's lock and
  // Es/N0); empty: nothing added.
  void Detail(std::function<std::string()> text);
  // Clears the line, if one is shown.
  void Finish();

 private:
  uint64_t total_;
  bool live_;
  bool enabled_;
  uint64_t last_frames_ = 0;
  double last_ = 0;
  double start_;
  double next_;
  struct periodic_task {
    std::function<void()> run;
    double interval;
    double next;
  };
  std::vector<periodic_task> tasks_;
  std::function<std::string()> detail_;
};

// Prints a message on standard error (printf-style; `format` ends with its own "\n"),
// from any thread. A progress line on screen is cleared first, so that the message
// starts at the left margin instead of running on from the line's last word; the line
// comes back at its next update.
void PrintMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace lrit
