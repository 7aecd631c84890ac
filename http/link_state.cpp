/*
 * Judges the link by comparing each new set of counters with the last one and remembering when
 * each grew. Observe stores those times first and then lets Judge weigh their ages against the
 * thresholds, so the condition can change only inside Observe. It has to be called regularly, even
 * when nothing arrives, because silence shows only through the advancing clock.
 */
#include "http/link_state.h"

#include <cstdlib>

namespace lrit {

const char* LinkConditionName(link_condition condition) {
  switch (condition) {
    case link_condition::no_input: return "no input";
    case link_condition::fill_only: return "fill only";
    case link_condition::stalled: return "stalled";
    case link_condition::receiving: return "receiving";
  }
  return "no input";
}

std::optional<double> ParseLinkSeconds(const char* text) {
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  // "10s" fails on the character left over and an empty text because nothing was read. The range
  // test is written negated so that NaN, for which both comparisons are false, is refused too.
  if (end == text || *end != '\0' || !(seconds >= 1 && seconds <= 1e7)) return std::nullopt;
  return seconds;
}

LinkMonitor::LinkMonitor(const link_thresholds& thresholds, double now)
    : thresholds_(thresholds), since_(now) {}

// The order of the tests matters: a link without frames also has no data and no files, so the most
// basic lack is reported first.
link_condition LinkMonitor::Judge(double now) const {
  const auto quiet = [&](double last, double seconds) { return last < 0 || now - last >= seconds; };
  if (quiet(last_frame_, thresholds_.no_input_seconds)) return link_condition::no_input;
  if (quiet(last_data_, thresholds_.no_input_seconds)) return link_condition::fill_only;
  // A file takes a while to come after data begins: the wait counts from the later of the
  // last file and the return of data.
  const double waiting_since = last_file_ > data_began_ ? last_file_ : data_began_;
  // With data from 100 s on, no file yet and the default 600 s, the link becomes stalled at 700 s.
  if (now - waiting_since >= thresholds_.stalled_seconds) return link_condition::stalled;
  return link_condition::receiving;
}

bool LinkMonitor::Observe(double now, uint64_t frames, uint64_t data_frames,
                          uint64_t files_completed) {
  if (frames != frames_) last_frame_ = now;
  // This looks at condition_ as the previous call left it, so it must come before the new
  // judgement.
  if (data_frames != data_frames_) {
    // Data returns when the link was judged without it.
    if (condition_ == link_condition::no_input || condition_ == link_condition::fill_only)
      data_began_ = now;
    last_data_ = now;
  }
  if (files_completed != files_) last_file_ = now;
  frames_ = frames;
  data_frames_ = data_frames;
  files_ = files_completed;
  const link_condition judged = Judge(now);
  if (judged == condition_) return false;
  condition_ = judged;
  since_ = now;
  return true;
}

}  // namespace lrit
