// --stats for lrit-capture: the run's figures as JSON, as lrit-decode writes them. Builds
// without the JSON library (the Windows cross build) have the option but refuse it.
#pragma once

#include "common/status.h"
#include "report/summary.h"

namespace lrit {

extern const bool CAPTURE_STATS_AVAILABLE;

// Writes the figures to `path` atomically.
Status WriteCaptureStats(const char* path, const input_figures& input, bool finished);

}  // namespace lrit
