#include "capture/stats.h"

const bool CAPTURE_STATS_AVAILABLE = false;

bool WriteCaptureStats(const char*, const InputFigures&, bool) { return false; }
