// --stats for lrit-capture: the run's figures as JSON, as lrit-decode writes them. Builds
// without the JSON library (the Windows cross build) have the option but refuse it.
#pragma once

#include "report/summary.h"

extern const bool CAPTURE_STATS_AVAILABLE;

// Writes the figures to `path` atomically; false (reported once) when it cannot.
bool WriteCaptureStats(const char* path, const InputFigures& input, bool finished);
