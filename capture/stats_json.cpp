#include "capture/program.h"
#include "capture/stats.h"
#include "report/stats_json.h"

const bool CAPTURE_STATS_AVAILABLE = true;

bool WriteCaptureStats(const char* path, const InputFigures& input, bool finished) {
  return WriteStats(kProgram, path, input, finished);
}
