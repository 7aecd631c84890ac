// What lrit-decode tells the user: each file that could not be written, ended damaged or
// was left unfinished at the end, and the per-virtual-channel summary.
#pragma once

#include <cstdint>

#include "common/file_event.h"
#include "decode/records.h"
#include "report/summary.h"

// File output's events as lines on standard error: one per failed file (file output gives
// up on a file at its first failure), per notice, per damaged file, and per file left
// unfinished when the input ended.
class FileLines : public lrit::FileConsumer {
 public:
  void OnFileEvent(const lrit::file_event& event) override;
};

// The figures of the run's input for the summary and --stats.
InputFigures Figures(const RunCounts& counts, const lrit::FileTally& files);

// The closing line when files failed; returns whether there was any.
bool ReportFileErrorTotal(const lrit::FileTally& files);

// The closing line when a consumer of file events lost events; returns whether any did.
bool ReportLostEvents(const lrit::FileOutput& output);
