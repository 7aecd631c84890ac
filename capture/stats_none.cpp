/*
 * Refuses --stats: nothing is written, and the failure carries the reason.
 */
#include "capture/stats.h"

namespace lrit {

const bool CAPTURE_STATS_AVAILABLE = false;

Status WriteCaptureStats(const char*, const input_figures&, bool) {
  return Status::Failed("--stats is not available in this build (it needs nlohmann-json)");
}

}  // namespace lrit
