// The run's figures as JSON, for scripts and monitoring: the same counters as the summary,
// per channel and in total, and the damaged files.
#pragma once

#include <string>

#include "report/summary.h"

// The JSON text. `finished` tells a reader whether the run has ended or more will come.
std::string StatsJson(const InputFigures& input, bool finished);

// Writes `text` to `path` through a temporary file in the same folder and a rename, so that
// a reader sees the old figures or the new ones, never a part. Returns false and sets
// `error` when it cannot.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string& error);
