// lrit-decode: rebuilds the LRIT files of recorded downlink frames, offline.
//
// Every frame of the recordings goes through Process_Frame, the same per-frame step
// that live capture runs, and the files still in progress at the end are closed by
// Close_All_Files, as capture's shutdown closes them. What differs from capture is
// only where frames come from and that problems are reported.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "decode/file_reader.h"
#include "decode/options.h"
#include "decode/program.h"
#include "decode/progress.h"
#include "decode/report.h"
#include "demux/channel.h"
#include "demux/frame.h"
#include "files/files.h"
#include "report/stats_json.h"
#include "report/summary.h"

namespace {

// --stats rewrites its file this often during a run.
constexpr double kStatsInterval = 5.0;

// Writes the --stats file; reports the first failure only.
bool WriteStats(const char* path, const RunCounts& counts, bool finished) {
  static bool reported = false;
  std::string error;
  if (WriteFileAtomically(path, StatsJson(Figures(counts), finished), error)) return true;
  if (!reported) std::fprintf(stderr, "%s: --stats: %s\n", kProgram, error.c_str());
  reported = true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const int status = ParseOptions(argc, argv, options); status >= 0) return status;
  if (options.output_dir != nullptr && !UseOutputDirectory(options.output_dir)) return 2;

  // Every recording is checked before the first frame is decoded, so that a mistyped
  // name does not leave half the output behind.
  uint64_t total_bytes = 0;
  for (const char* path : options.recordings)
    if (!CheckRecordingFile(path, total_bytes)) return 2;

  file_error_hook = ReportFileError;
  file_damage_hook = ReportDamagedFile;
  Initialize();
  std::memset(&frame, 0, sizeof frame);

  int exit_status = 0;
  std::vector<uint8_t> buffer(FileRecordingReader::kReadBufferSize);
  RunCounts counts;
  Progress progress(total_bytes);
  if (options.stats_file != nullptr) {
    // Written once before the first frame, so that a path that cannot be written stops
    // the run before any output is made.
    if (!WriteStats(options.stats_file, counts, false)) return 2;
    progress.Every(kStatsInterval, [&] { WriteStats(options.stats_file, counts, false); });
  }
  for (const char* path : options.recordings) {
    std::unique_ptr<RecordingReader> reader =
        std::make_unique<FileRecordingReader>(path, *options.format, buffer);
    if (!reader->ReadAll(counts, progress)) exit_status = 1;
  }
  progress.Finish();

  // Files still in progress are closed as capture's shutdown closes them.
  ReportUnfinishedFiles();
  Close_All_Files();

  PrintSummary(stderr, kProgram, Figures(counts));
  if (options.stats_file != nullptr && !WriteStats(options.stats_file, counts, true))
    exit_status = 1;
  if (ReportFileErrorTotal()) exit_status = 1;
  // Damaged files were all written: a script tells them from clean runs and from errors.
  if (exit_status == 0 && !DamagedFiles().empty()) exit_status = 3;
  return exit_status;
}
