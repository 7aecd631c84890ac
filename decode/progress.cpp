#include "decode/progress.h"

#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

#include "decode/program.h"

namespace lrit {

namespace {

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Standard error is one screen for the whole program: the progress line and the messages
// of other threads (a subscription's connection events) take turns on it.
std::mutex screen_mutex;
bool line_shown = false;  // a progress line is on screen, the cursor at its end

// Clears the progress line, if one is shown. Called with screen_mutex held.
void ClearLine() {
  if (!line_shown) return;
  std::fputs("\r\033[K", stderr);
  line_shown = false;
}

}  // namespace

Progress::Progress(uint64_t total_bytes, bool live)
    : total_(total_bytes), live_(live), enabled_(isatty(STDERR_FILENO) == 1) {
  start_ = Now();
  last_ = start_;
  next_ = start_ + 1.0;
}

void Progress::Every(double seconds, std::function<void()> task) {
  tasks_.push_back({std::move(task), seconds, Now() + seconds});
}

void Progress::Detail(std::function<std::string()> text) { detail_ = std::move(text); }

void Progress::Update(uint64_t bytes, uint64_t frames) {
  if (!enabled_ && tasks_.empty()) return;
  const double now = Now();
  // Outside the screen lock: a task may print a message of its own.
  for (periodic_task& task : tasks_) {
    if (now < task.next) continue;
    task.next = now + task.interval;
    task.run();
  }
  if (!enabled_ || now < next_) return;
  next_ = now + (live_ ? 1.0 : 0.25);
  std::string detail = detail_ ? detail_() : std::string();
  if (!detail.empty()) detail.insert(0, ", ");
  const std::lock_guard<std::mutex> lock(screen_mutex);
  line_shown = true;
  if (live_) {
    const double per_second = static_cast<double>(frames - last_frames_) / (now - last_);
    last_frames_ = frames;
    last_ = now;
    std::fprintf(stderr, "\r%s: %" PRIu64 " frames (%.1f MB), %.0f frames/s now%s\033[K",
                 PROGRAM_NAME, frames, static_cast<double>(bytes) / 1e6, per_second,
                 detail.c_str());
    std::fflush(stderr);
    return;
  }
  const double mb = static_cast<double>(bytes) / 1e6;
  const double rate = mb / (now - start_);
  if (total_ > 0)
    std::fprintf(stderr, "\r%s: %.1f of %.1f MB (%.0f%%), %" PRIu64 " frames, %.0f MB/s%s\033[K",
                 PROGRAM_NAME, mb, static_cast<double>(total_) / 1e6,
                 100.0 * static_cast<double>(bytes) / static_cast<double>(total_), frames, rate,
                 detail.c_str());
  else
    std::fprintf(stderr, "\r%s: %.1f MB, %" PRIu64 " frames, %.0f MB/s%s\033[K", PROGRAM_NAME,
                 mb, frames, rate, detail.c_str());
  std::fflush(stderr);
}

void Progress::Finish() {
  const std::lock_guard<std::mutex> lock(screen_mutex);
  ClearLine();
}

void PrintMessage(const char* format, ...) {
  const std::lock_guard<std::mutex> lock(screen_mutex);
  ClearLine();
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fflush(stderr);
}

}  // namespace lrit
