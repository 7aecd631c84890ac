// lrit-decode: rebuilds the LRIT files of downlink frames from recordings or live streams.
//
// Every frame goes through Process_Frame, the same per-frame step that live capture runs,
// and the files still in progress at the end are closed by Close_All_Files, as capture's
// shutdown closes them. What differs from capture is only where frames come from and
// that problems are reported.

#include <signal.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "decode/file_reader.h"
#include "decode/images.h"
#include "decode/options.h"
#include "decode/program.h"
#include "decode/progress.h"
#include "decode/report.h"
#include "decode/stop.h"
#include "decode/subscribe_reader.h"
#include "decode/udp_reader.h"
#include "demux/channel.h"
#include "demux/frame.h"
#include "files/files.h"
#include "report/stats_json.h"
#include "report/summary.h"

namespace {

// --stats rewrites its file this often during a run.
constexpr double kStatsInterval = 5.0;

bool WriteStats(const char* path, const RunCounts& counts, bool finished) {
  return WriteStats(kProgram, path, Figures(counts), finished);
}

}  // namespace

int main(int argc, char** argv) {
  // A closed stderr (a pipe into `head`) must not end the run: messages are lost, files
  // are not.
  signal(SIGPIPE, SIG_IGN);
  Options options;
  if (const int status = ParseOptions(argc, argv, options); status >= 0) return status;
  if (options.output_dir != nullptr && !UseOutputDirectory(options.output_dir)) return 2;
  if (options.images_dir != nullptr && !StartImages(options.images_dir)) return 2;

  // Every input is opened and checked before the first frame is decoded, so that a
  // mistyped name or a recording of another format does not leave half the output behind.
  std::vector<uint8_t> buffer(FileRecordingReader::kReadBufferSize);
  std::vector<std::unique_ptr<RecordingReader>> readers;
  const bool live = options.subscribe != nullptr || options.udp != nullptr;
  if (options.subscribe != nullptr)
    readers.push_back(MakeSubscribeReader(options.subscribe));
  else if (options.udp != nullptr)
    readers.push_back(MakeUdpReader(options.udp));
  else
    for (const char* path : options.recordings)
      readers.push_back(std::make_unique<FileRecordingReader>(path, options.format, buffer));
  uint64_t total_bytes = 0;
  for (auto& reader : readers)
    if (!reader->Open(total_bytes)) return 2;

  // One decompressing thread per core unless told otherwise: the bytes written are the
  // same for any count.
  const unsigned cores = std::thread::hardware_concurrency();
  SetDecompressionThreads(options.threads > 0 ? options.threads
                                              : static_cast<int>(std::max(1u, cores)));

  CatchStopSignals();
  file_error_hook = ReportFileError;
  file_notice_hook = ReportFileNotice;
  file_damage_hook = ReportDamagedFile;
  if (options.images_dir != nullptr) file_done_hook = ImageFileDone;
  Initialize();
  std::memset(&frame, 0, sizeof frame);

  int exit_status = 0;
  RunCounts counts;
  Progress progress(total_bytes, live);
  if (options.stats_file != nullptr) {
    // Written once before the first frame, so that a path that cannot be written stops
    // the run before any output is made.
    if (!WriteStats(options.stats_file, counts, false)) return 2;
    progress.Every(kStatsInterval, [&] { WriteStats(options.stats_file, counts, false); });
  }
  for (auto& reader : readers) {
    const ReadEnd end = reader->ReadAll(counts, progress);
    // What one input brought is on the disk before the next is read.
    FinishPackets();
    if (end == ReadEnd::failed && exit_status == 0) exit_status = 1;
    if (end == ReadEnd::unusable) {
      exit_status = 2;
      break;
    }
    if (StopRequested()) break;
  }
  progress.Finish();
  if (StopRequested()) std::fprintf(stderr, "%s: stopped by a signal\n", kProgram);

  // Files still in progress are closed as capture's shutdown closes them (each input's
  // packets in flight were written when it ended).
  ReportUnfinishedFiles();
  Close_All_Files();
  // The images still missing segments, now that no more can come.
  const bool images_written = FinishImages();

  PrintSummary(stderr, kProgram, Figures(counts));
  if (counts.other_channels > 0)
    std::fprintf(stderr, "%s: %" PRIu64 " frames of channels left out by --vcid skipped\n",
                 kProgram, counts.other_channels);
  if (counts.other_messages > 0)
    std::fprintf(stderr,
                 "%s: %" PRIu64 " messages skipped: neither a VCDU (892 bytes) nor a CADU "
                 "(1024 bytes with the sync marker)\n",
                 kProgram, counts.other_messages);
  if (options.stats_file != nullptr && !WriteStats(options.stats_file, counts, true) &&
      exit_status == 0)
    exit_status = 1;
  if (ReportFileErrorTotal() && exit_status == 0) exit_status = 1;
  if (!images_written && exit_status == 0) exit_status = 1;
  // Damaged files were all written: a script tells them from clean runs and from errors.
  if (exit_status == 0 && !DamagedFiles().empty()) exit_status = 3;
  return exit_status;
}
