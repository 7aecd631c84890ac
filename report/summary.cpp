#include "report/summary.h"

#include <cinttypes>
#include <string>

namespace lrit {

namespace {

void Add(channel_stats& sum, const channel_stats& s) {
  sum.frames += s.frames;
  sum.frames_lost += s.frames_lost;
  sum.frames_duplicate += s.frames_duplicate;
  sum.packets += s.packets;
  sum.crc_failures += s.crc_failures;
  sum.packets_lost += s.packets_lost;
  sum.cut_short += s.cut_short;
  sum.dropped += s.dropped;
  sum.packets_failed += s.packets_failed;
  sum.files_completed += s.files_completed;
  sum.files_clean += s.files_clean;
  sum.files_damaged += s.files_damaged;
  sum.files_unfinished += s.files_unfinished;
  sum.files_failed += s.files_failed;
  sum.files_replaced += s.files_replaced;
}

void LinkRow(FILE* out, const char* label, const channel_stats& s) {
  std::fprintf(out,
               "  %-5s %9" PRIu64 " %9" PRIu64 " %9" PRIu64 " %9" PRIu64 " %9" PRIu64
               " %9" PRIu64 " %9" PRIu64 " %9" PRIu64 " %9" PRIu64 "\n",
               label, s.frames, s.frames_lost, s.frames_duplicate, s.packets, s.crc_failures,
               s.packets_lost, s.cut_short, s.dropped, s.packets_failed);
}

void FileRow(FILE* out, const char* label, const channel_stats& s) {
  std::fprintf(out,
               "  %-5s %9" PRIu64 " %9" PRIu64 " %10" PRIu64 " %9" PRIu64 " %9" PRIu64 "\n",
               label, s.files_clean, s.files_damaged, s.files_unfinished, s.files_failed,
               s.files_replaced);
}

}  // namespace

channel_stats TotalStats() {
  channel_stats sum{};
  for (int vc = 0; vc < VCID_COUNT; ++vc) Add(sum, vc_stats[vc]);
  return sum;
}

uint64_t FramesSeen() { return TotalStats().frames + vc_stats[FILL_VCID].frames; }

bool AnyLossOrDamage() {
  const channel_stats t = TotalStats();
  return t.frames_lost + t.crc_failures + t.packets_lost + t.cut_short + t.packets_failed +
             t.files_damaged >
         0;
}

void PrintSummary(FILE* out, const char* program, const input_figures& input) {
  std::fprintf(out, "%s: %" PRIu64 " frames read (%.1f MB)", program, input.frames,
               static_cast<double>(input.bytes) / 1e6);
  if (input.bad_markers > 0)
    std::fprintf(out, ", %" PRIu64 " skipped for a wrong sync marker", input.bad_markers);
  std::fprintf(out, "\n");

  // The link, per virtual channel: what arrived and what the checks found missing or
  // wrong. Channels that sent no frame are left out.
  std::fprintf(out, "  %-5s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "", "frames", "frames",
               "frames", "packets", "packets", "packets", "packets", "packets", "packets");
  std::fprintf(out, "  %-5s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "VC", "", "lost",
               "repeated", "", "bad CRC", "lost", "cut short", "dropped", "undecoded");
  for (int vc = 0; vc < VCID_COUNT; ++vc)
    if (vc_stats[vc].frames > 0) LinkRow(out, std::to_string(vc).c_str(), vc_stats[vc]);
  std::fprintf(out, "  %-5s %9" PRIu64 "\n", "fill", vc_stats[FILL_VCID].frames);
  channel_stats total = TotalStats();
  total.frames += vc_stats[FILL_VCID].frames;
  LinkRow(out, "all", total);

  // The files, per virtual channel: clean ones came whole and untouched by any loss.
  std::fprintf(out, "  %-5s %9s %9s %10s %9s %9s\n", "", "files", "files", "files", "files",
               "files");
  std::fprintf(out, "  %-5s %9s %9s %10s %9s %9s\n", "VC", "clean", "damaged", "unfinished",
               "failed", "replaced");
  for (int vc = 0; vc < VCID_COUNT; ++vc) {
    const channel_stats& s = vc_stats[vc];
    if (s.files_completed + s.files_unfinished + s.files_failed + s.files_damaged > 0)
      FileRow(out, std::to_string(vc).c_str(), s);
  }
  FileRow(out, "all", total);

  if (!AnyLossOrDamage()) {
    std::fprintf(out, "%s: no frame or packet lost, no file damaged\n", program);
  } else if (total.files_damaged > 0) {
    std::fprintf(out, "%s: %" PRIu64 " file%s damaged (named above)\n", program,
                 total.files_damaged, total.files_damaged == 1 ? "" : "s");
  } else {
    std::fprintf(out, "%s: data lost on the link, but no file written was damaged\n", program);
  }
}

}  // namespace lrit
