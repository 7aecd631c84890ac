// What lrit-decode tells the user: each file that could not be written, ended damaged or
// was left unfinished at the end, and the per-virtual-channel summary.
#pragma once

#include <cstdint>

#include "common/file_event.h"
#include "decode/records.h"
#include "report/summary.h"

namespace lrit {

// File output's events as lines on standard error: one per failed file (file output gives
// up on a file at its first failure), per notice, per damaged file, and per file left
// unfinished (when the input ended, or taken over by the channel's next file).
class FileLines : public FileConsumer {
 public:
  void OnFileEvent(const file_event& event) override;
};

// The figures of the run's input for the summary and --stats; `datagrams_dropped`: by the
// system, before a UDP input could read them.
input_figures Figures(const run_counts& counts, const FileTally& files,
                      uint64_t datagrams_dropped);

// The closing line when files failed; returns whether there was any.
bool ReportFileErrorTotal(const FileTally& files);

// The closing line when a consumer of file events lost events; returns whether any did.
bool ReportLostEvents(const FileOutput& output);

}  // namespace lrit
