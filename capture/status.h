// What the running capture tells its user on standard error: on a terminal one status line
// rewritten every second; otherwise (a log file, a service manager) one line per file and a
// summary line every minute. Every other message of a running capture goes through
// StatusNote, so that it does not land in the middle of the status line.
#pragma once

#include <string>

namespace lrit {

enum class status_mode {
  off,       // nothing but errors
  terminal,  // one line, rewritten every second
  log,       // a line per completed file and a summary line every minute
};

// Chosen by the program's options; off by default.
extern status_mode capture_status;

// Starts the run's clock and shows the first status.
void StatusStart();
// Called at every pass of the capture loop; redraws or logs when a second (a minute) is up.
void StatusTick();
// A completed file, from file output's events: may be called from another thread.
void StatusFileDone(int vc, const std::string& name, bool damaged);
// Prints a message line on standard error, the status line kept below it.
void StatusNote(const std::string& line);
// Removes the status line, before shutdown messages.
void StatusEnd();

// The terminal status line for the given figures, cut to `width` characters.
struct status_figures {
  double seconds;            // since capture began
  double frames_per_second;  // over the last interval
  unsigned long long frames_lost;
  unsigned long long crc_failures;
  unsigned long long files_completed;
  unsigned long long files_damaged;
  std::string last_file;  // empty: none yet
};
std::string StatusLine(const status_figures& figures, size_t width);

}  // namespace lrit
