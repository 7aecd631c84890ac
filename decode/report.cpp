#include "decode/report.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "decode/program.h"
#include "demux/channel.h"
#include "files/files.h"

namespace {

uint64_t file_errors = 0;

}  // namespace

void ReportFileError(int vc, const char* name, const char* what) {
  // File output gives up on a file at its first failure, so this is one line per file.
  ++file_errors;
  // Named as on disk: the received text may hold control characters.
  std::fprintf(stderr, "%s: VC %d: file '%s': %s\n", kProgram, vc, SafeFileName(name).c_str(),
               what);
}

void ReportUnfinishedFiles() {
  // They keep what arrived. A file that failed has been reported already.
  for (int vc = 0; vc < VCID_COUNT; ++vc)
    if (vcid[vc].filename[0] != '\0' && vcid[vc].file != nullptr)
      std::fprintf(stderr, "%s: VC %d: file '%s' left unfinished (its last segment never came)\n",
                   kProgram, vc, SafeFileName(vcid[vc].filename).c_str());
}

void PrintSummary(const RunCounts& counts) {
  std::fprintf(stderr, "%s: %" PRIu64 " frames read (%.1f MB)", kProgram, counts.frames,
               static_cast<double>(counts.bytes) / 1e6);
  if (counts.bad_markers > 0)
    std::fprintf(stderr, ", %" PRIu64 " skipped for a wrong sync marker", counts.bad_markers);
  std::fprintf(stderr, "\n");

  // packets: handed to file output; cut short: of those, ended early by the next header;
  // dropped: ended before their header was whole, or too long to hold. Unfinished files
  // are those closed before their last segment came: at the end of the recordings, or
  // when a new file took the channel over.
  std::fprintf(stderr, "  %-5s %9s %9s %9s %9s %9s %10s %6s\n", "VC", "frames", "packets",
               "cut short", "dropped", "completed", "unfinished", "failed");
  channel_stats total{};
  auto row = [](const char* label, const channel_stats& s) {
    std::fprintf(stderr,
                 "  %-5s %9" PRIu64 " %9" PRIu64 " %9" PRIu64 " %9" PRIu64 " %9" PRIu64
                 " %10" PRIu64 " %6" PRIu64 "\n",
                 label, s.frames, s.packets, s.cut_short, s.dropped, s.files_completed,
                 s.files_unfinished, s.files_failed);
  };
  for (int vc = 0; vc < VCID_COUNT; ++vc) {
    const channel_stats& s = vc_stats[vc];
    if (s.frames == 0) continue;
    row(std::to_string(vc).c_str(), s);
    total.frames += s.frames;
    total.packets += s.packets;
    total.cut_short += s.cut_short;
    total.dropped += s.dropped;
    total.files_completed += s.files_completed;
    total.files_unfinished += s.files_unfinished;
    total.files_failed += s.files_failed;
  }
  std::fprintf(stderr, "  %-5s %9" PRIu64 "\n", "fill", vc_stats[FILL_VCID].frames);
  total.frames += vc_stats[FILL_VCID].frames;
  row("all", total);
}

bool ReportFileErrorTotal() {
  if (file_errors == 0) return false;
  std::fprintf(stderr, "%s: %" PRIu64 " file error%s: some files were not written in full\n",
               kProgram, file_errors, file_errors == 1 ? "" : "s");
  return true;
}
