/*
 * Backs --stats by passing the capture's figures unchanged to the shared writer WriteStats.
 */
#include "capture/stats.h"
#include "report/stats_json.h"

namespace lrit {

const bool CAPTURE_STATS_AVAILABLE = true;

Status WriteCaptureStats(const char* path, const input_figures& input, bool finished) {
  return WriteStats(path, input, finished);
}

}  // namespace lrit
