#include "capture/status.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <mutex>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "capture/program.h"
#include "channel/channel.h"
#include "report/summary.h"

namespace lrit {

status_mode capture_status = status_mode::off;

namespace {

using steady = std::chrono::steady_clock;

constexpr auto kRedrawInterval = std::chrono::seconds(1);
constexpr auto kLogInterval = std::chrono::minutes(1);

steady::time_point started;
steady::time_point last_report;
uint64_t frames_at_last_report = 0;
std::string last_file;
size_t shown = 0;  // characters of the status line now on the terminal
double last_rate = 0;  // frames per second over the last second
// The counters as the capture loop last took them: a note from a consumer's thread redraws
// the line with these, never reading the channel table the frame walk is writing.
channel_stats totals{};
bool running = false;  // between StatusStart and StatusEnd
// Completed files are told from file output's consumer thread: the line on the terminal
// and what it shows are the capture loop's and that thread's in turn.
std::mutex status_lock;

// Drops the fraction and lets the hours grow without limit: 3725.9 seconds give 1:02:05.
std::string Elapsed(double seconds) {
  const auto s = static_cast<unsigned long long>(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
  return text;
}

size_t TerminalWidth() {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  // Measures the visible window, not the scroll buffer; both edges are inclusive, hence the 1
  // added.
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
    return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
#else
  struct winsize size = {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  // Reached when standard error is no terminal or gives no width.
  return 80;
}

// Blanks the line with spaces rather than an escape sequence, which older Windows consoles
// print as it is.
void Clear() {
  if (shown == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown), "");
  shown = 0;
}

void Redraw() {
  const double seconds = std::chrono::duration<double>(steady::now() - started).count();
  const double frames_per_second = last_rate;
  const channel_stats& t = totals;
  // The last column stays free: writing into it makes some terminals wrap.
  const size_t width = TerminalWidth();
  const std::string line = StatusLine({seconds, frames_per_second, t.frames_lost, t.crc_failures,
                                       t.files_completed, t.files_damaged, last_file},
                                      width > 1 ? width - 1 : 1);
  // What is left of a longer line before is blanked.
  const int blank = line.size() < shown ? static_cast<int>(shown - line.size()) : 0;
  std::fprintf(stderr, "\r%s%*s", line.c_str(), blank, "");
  std::fflush(stderr);
  shown = std::max(line.size(), shown);
}

void LogSummary(double seconds, double frames_per_second) {
  const channel_stats& t = totals;
  std::fprintf(stderr,
               "%s: %s: %" PRIu64 " frames (%.0f/s), %" PRIu64 " lost, %" PRIu64
               " CRC failed; files: %" PRIu64 " completed, %" PRIu64 " damaged, %" PRIu64
               " failed\n",
               PROGRAM_NAME, Elapsed(seconds).c_str(), FramesSeen(), frames_per_second,
               t.frames_lost, t.crc_failures, t.files_completed, t.files_damaged, t.files_failed);
  std::fflush(stderr);
}

}  // namespace

// The file name comes last, so a narrow terminal cuts it before the figures. It is appended
// outside the fixed buffer, which leaves `width` as its only limit.
std::string StatusLine(const status_figures& f, size_t width) {
  char text[256];
  std::snprintf(text, sizeof text,
                "%s  %.0f frames/s  lost %llu  CRC failed %llu  files %llu, damaged %llu",
                Elapsed(f.seconds).c_str(), f.frames_per_second, f.frames_lost, f.crc_failures,
                f.files_completed, f.files_damaged);
  std::string line = text;
  if (!f.last_file.empty()) line += "  last: " + f.last_file;
  if (line.size() > width) line.resize(width);
  return line;
}

void StatusStart() {
  std::lock_guard<std::mutex> hold(status_lock);
  started = last_report = steady::now();
  frames_at_last_report = FramesSeen();
  last_file.clear();
  shown = 0;
  last_rate = 0;
  totals = TotalStats();
  running = true;
  if (capture_status == status_mode::terminal) Redraw();
}

void StatusTick() {
  std::lock_guard<std::mutex> hold(status_lock);
  if (capture_status == status_mode::off || !running) return;
  const steady::time_point now = steady::now();
  const auto interval = capture_status == status_mode::terminal
                            ? std::chrono::duration_cast<steady::duration>(kRedrawInterval)
                            : std::chrono::duration_cast<steady::duration>(kLogInterval);
  if (now - last_report < interval) return;
  const uint64_t frames = FramesSeen();
  const double span = std::chrono::duration<double>(now - last_report).count();
  const double rate = static_cast<double>(frames - frames_at_last_report) / span;
  const double seconds = std::chrono::duration<double>(now - started).count();
  last_report = now;
  frames_at_last_report = frames;
  last_rate = rate;
  totals = TotalStats();
  if (capture_status == status_mode::terminal) {
    Redraw();
  } else {
    LogSummary(seconds, rate);
  }
}

void StatusFileDone(int vc, const std::string& name, bool damaged) {
  std::lock_guard<std::mutex> hold(status_lock);
  last_file = name;
  // On a terminal the name waits for the next redraw; with the status off nothing is printed.
  if (capture_status != status_mode::log) return;
  std::fprintf(stderr, "%s: VC %d: file '%s' completed%s\n", PROGRAM_NAME, vc, name.c_str(),
               damaged ? ", damaged" : "");
  std::fflush(stderr);
}

// Prints in every mode, even outside a run. Clear leaves the cursor in the first column, so the
// message takes the place of the status line, which is then drawn anew below it.
void StatusNote(const std::string& line) {
  std::lock_guard<std::mutex> hold(status_lock);
  Clear();
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  if (capture_status == status_mode::terminal && running) Redraw();
}

void StatusEnd() {
  std::lock_guard<std::mutex> hold(status_lock);
  // Set under the same lock as the clearing, so that a later note or tick from either thread
  // cannot draw the line again.
  running = false;
  Clear();
  std::fflush(stderr);
}

}  // namespace lrit
