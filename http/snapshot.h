// One copy of everything the station serves, taken under its lock and turned into JSON or
// metrics text after the lock is let go.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "channel/channel.h"
#include "report/product_figures.h"
#include "report/summary.h"

namespace lrit {

// A file as the file events told it. Times are seconds since the epoch.
struct file_seen {
  int vc = 0;
  std::string name;
  std::string kind;  // "done", "damaged", "unfinished", "failed"
  uint32_t damage = 0;
  std::string what;  // failed: why
  double at = 0;
};

// A product as its event told it, and when (seconds since the epoch).
struct product_seen {
  product_event event;
  double at = 0;
};

struct station_snapshot {
  double now = 0;      // seconds since the epoch
  double started = 0;
  std::string link_state;
  double link_since = 0;
  input_figures input;  // the counters only: the file lists come from the events below
  std::array<channel_stats, VCID_COUNT + 1> channels{};  // index 63: fill
  std::array<file_seen, VCID_COUNT> last_file{};        // empty name: none yet
  std::vector<file_seen> recent;   // newest last
  std::vector<file_seen> trouble;  // damaged, unfinished and failed files, newest last
  std::vector<product_seen> products;  // the latest of each, newest first
  // Frames and files per second over the last minute and the last hour (or since the
  // start, when shorter).
  double frames_rate_minute = 0, frames_rate_hour = 0;
  double files_rate_minute = 0, files_rate_hour = 0;
  // Frames per second in `history_bucket` seconds long buckets over the last hour, oldest
  // first; the last is the bucket now filling.
  int history_bucket = 30;
  std::vector<double> history;
  // With soft symbols, in the same buckets: the channel decoder's Es/N0 (the mean of the
  // bucket's readings; NaN where none) and its corrections and failed frames per second.
  std::vector<double> esn0_history, viterbi_history, rs_history, failed_history;
  // With samples, in the same buckets: the demodulator's Es/N0 and carrier offset (means
  // of the bucket's readings; NaN where none).
  std::vector<double> demod_esn0_history, carrier_offset_history;
};

std::string StatusJson(const station_snapshot& s);

// Prometheus text exposition format 0.0.4.
std::string MetricsText(const station_snapshot& s);

// The dashboard: one page, its script and style inline, reading /api/status.
const char* DashboardPage();

}  // namespace lrit
