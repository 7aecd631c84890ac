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
#include "decode/progress.h"
#include "decode/report.h"
#include "demux/channel.h"
#include "demux/frame.h"
#include "files/files.h"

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
  Initialize();
  std::memset(&frame, 0, sizeof frame);

  int exit_status = 0;
  std::vector<uint8_t> buffer(FileRecordingReader::kReadBufferSize);
  RunCounts counts;
  Progress progress(total_bytes);
  for (const char* path : options.recordings) {
    std::unique_ptr<RecordingReader> reader =
        std::make_unique<FileRecordingReader>(path, *options.format, buffer);
    if (!reader->ReadAll(counts, progress)) exit_status = 1;
  }
  progress.Finish();

  // Files still in progress are closed as capture's shutdown closes them.
  ReportUnfinishedFiles();
  Close_All_Files();

  PrintSummary(counts);
  if (ReportFileErrorTotal()) exit_status = 1;
  return exit_status;
}
