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

// Writes the run's figures to `path` (a program's --stats file) atomically. Reports the
// first failure on standard error, starting with `program`, and stays quiet about later
// ones so that a long run does not repeat it every few seconds.
bool WriteStats(const char* program, const char* path, const InputFigures& input,
                bool finished);
