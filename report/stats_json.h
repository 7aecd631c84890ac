// The run's figures as JSON, for scripts and monitoring: the same counters as the summary,
// per channel and in total, and the damaged files.
#pragma once

#include <string>

#include "common/status.h"
#include "report/summary.h"

namespace lrit {

// The JSON text. `finished` tells a reader whether the run has ended or more will come.
std::string StatsJson(const input_figures& input, bool finished);

// Writes `text` to `path` through a temporary file in the same folder and a rename, so that
// a reader sees the old figures or the new ones, never a part (common/temporary.h): a
// regular file at `path` or a link (the link itself) is replaced; a directory, FIFO,
// socket or device, or a link to one (/dev/stdout), is refused and left as it is.
Status WriteFileAtomically(const std::string& path, const std::string& text);

// Writes the run's figures to `path` (a program's --stats file) atomically. The programs
// tell the first failure of a run and keep quiet about later ones, so that a long run does
// not repeat it every few seconds.
Status WriteStats(const char* path, const input_figures& input, bool finished);

}  // namespace lrit
