#include "report/summary.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <string>

namespace lrit {

namespace {

void LinkRow(FILE* out, const char* label, const channel_stats& s) {
  std::fprintf(out,
               "  %-5s %9" PRIu64 " %9" PRIu64 " %9" PRIu64 " %9" PRIu64 " %9" PRIu64
               " %9" PRIu64 " %9" PRIu64 " %9" PRIu64 " %9" PRIu64 "\n",
               label, s.frames, s.frames_lost, s.frames_duplicate, s.packets, s.crc_failures,
               s.packets_lost, s.cut_short, s.dropped, s.packets_failed);
}

// Completed first, then the end states: the three that make up completed, and the three
// of files that did not complete. Each file is counted in exactly one of the six.
void FileRow(FILE* out, const char* label, const channel_stats& s) {
  std::fprintf(out,
               "  %-5s %9" PRIu64 " %9" PRIu64 " %9" PRIu64 " %9" PRIu64 " %10" PRIu64
               " %9" PRIu64 " %9" PRIu64 "\n",
               label, s.files_completed, s.files_clean, s.files_damaged, s.files_replaced,
               s.files_unfinished, s.files_failed, s.files_lost);
}

// "1 file damaged", "2 files unfinished"; nothing for none.
void Count(std::string& text, uint64_t n, const char* what) {
  if (n == 0) return;
  if (!text.empty()) text += ", ";
  text += std::to_string(n) + (n == 1 ? " file " : " files ") + what;
}

// The last line when some file is not whole: those named above (failed, unfinished and
// damaged files each have a line of their own), then those lost without a trace.
std::string FilesNotWhole(const channel_stats& t) {
  std::string text;
  Count(text, t.files_damaged, "damaged");
  Count(text, t.files_unfinished, "unfinished");
  Count(text, t.files_failed, "failed");
  if (!text.empty()) text += " (named above)";
  if (t.files_lost > 0) {
    Count(text, t.files_lost, "lost");
    text += t.files_lost == 1 ? ": its first packet was lost, cut short or unnamed, and "
                                "nothing of it was written"
                              : ": their first packets were lost, cut short or unnamed, and "
                                "nothing of them was written";
  }
  return text;
}

}  // namespace

channel_stats TotalStats() { return SumStats(vc_stats, VCID_COUNT); }

void TakeFileLists(input_figures& input, const FileTally& files) {
  input.damaged = files.Damaged();
  input.unfinished = files.Unfinished();
  input.damaged_total = files.DamagedTotal();
  input.unfinished_total = files.UnfinishedTotal();
}

uint64_t DamagedTotal(const input_figures& input) {
  return std::max<uint64_t>(input.damaged_total, input.damaged.size());
}

uint64_t UnfinishedTotal(const input_figures& input) {
  return std::max<uint64_t>(input.unfinished_total, input.unfinished.size());
}

std::string ProductsLine(const product_figures& p) {
  return std::to_string(p.written) + " written (" + std::to_string(p.partial) + " partial, " +
         std::to_string(p.rewritten) + " written again), " + std::to_string(p.filtered) +
         " filtered out, " + std::to_string(p.skipped) + " skipped, " +
         (p.left_out > 0 ? std::to_string(p.left_out) + " left out by the bounds, " : "") +
         std::to_string(p.failed) + " failed";
}



uint64_t FramesSeen() { return TotalStats().frames + vc_stats[FILL_VCID].frames; }

bool AnyLossOrDamage() {
  const channel_stats t = TotalStats();
  return t.frames_lost + t.crc_failures + t.packets_lost + t.cut_short + t.packets_failed >
             0 ||
         AnyFileNotWhole();
}

bool AnyFileNotWhole() {
  const channel_stats t = TotalStats();
  return t.files_damaged + t.files_unfinished + t.files_lost + t.files_failed > 0;
}

void PrintSummary(FILE* out, const char* program, const input_figures& input) {
  std::fprintf(out, "%s: %" PRIu64 " frames read (%.1f MB)", program, input.frames,
               static_cast<double>(input.bytes) / 1e6);
  if (input.bad_markers > 0)
    std::fprintf(out, ", %" PRIu64 " skipped for a wrong sync marker", input.bad_markers);
  std::fprintf(out, "\n");
  if (input.signal) {
    const signal_figures& g = *input.signal;
    std::fprintf(out,
                 "%s: demodulator: %s, carrier %+.0f Hz, symbol clock %+.1f ppm, Es/N0 %.1f dB, "
                 "AGC %+.1f dB; %" PRIu64 " samples, %" PRIu64 " symbols, %" PRIu64
                 " carrier searches\n",
                 program, g.lock.c_str(), g.carrier_offset_hz, g.clock_offset_ppm, g.esn0_db,
                 g.agc_gain_db, g.samples, g.symbols, g.acquisitions);
    // Samples lost before the demodulator saw them: told, never silent.
    if (g.overruns > 0 || g.device_overflows > 0 || g.reopens > 0)
      std::fprintf(out,
                   "%s: demodulator: %" PRIu64 " samples dropped (the demodulator fell behind), "
                   "%" PRIu64 " overflows told by the device, %" PRIu64 " times reopened\n",
                   program, g.overruns, g.device_overflows, g.reopens);
  }
  if (input.coding) {
    const coding::link_figures& c = *input.coding;
    std::fprintf(out,
                 "%s: channel decoder: %" PRIu64 " soft symbols, %" PRIu64
                 " frames recovered, %" PRIu64
                 " dropped (beyond Reed-Solomon correction); corrected %" PRIu64
                 " code symbols (Viterbi) and %" PRIu64 " bytes (Reed-Solomon)\n",
                 program, c.symbols, c.frames, c.frames_failed, c.viterbi_corrected,
                 c.rs_corrected);
    std::fprintf(out, "%s: channel decoder: %s, %s%s; ", program,
                 c.locked ? "in sync" : "not in sync", c.nrz_m ? "NRZ-M" : "NRZ-L",
                 c.nrz_m ? "" : (c.inverted ? " inverted" : " upright"));
    if (std::isnan(c.esn0_db))
      std::fprintf(out, "no Es/N0 (no frame decoded)");
    else
      std::fprintf(out, "Es/N0 %.1f dB (latest frames)", c.esn0_db);
    std::fprintf(out, "; %" PRIu64 " sync changes, %" PRIu64 " phase changes\n", c.lock_changes,
                 c.phase_changes);
  }
  if (input.left_out > 0)
    std::fprintf(out, "%s: %" PRIu64 " frames of channels left out by --vcid skipped\n", program,
                 input.left_out);
  // Frames lost before they reached the program: most show again as gaps of their
  // channels' frame counters, which cannot tell a whole round of a counter lost.
  if (input.datagrams_dropped > 0)
    std::fprintf(out,
                 "%s: %" PRIu64 " datagrams lost: dropped by the system before they could be "
                 "read (its receive buffer was full)\n",
                 program, input.datagrams_dropped);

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

  // The files, per virtual channel: clean ones came whole and untouched by any loss;
  // replaced ones completed, then a later file of the same name took their place. Lost
  // files never had a name: their first packet was lost or cut short on the link.
  std::fprintf(out, "  %-5s %9s %9s %9s %9s %10s %9s %9s\n", "", "files", "files", "files",
               "files", "files", "files", "files");
  std::fprintf(out, "  %-5s %9s %9s %9s %9s %10s %9s %9s\n", "VC", "completed", "clean",
               "damaged", "replaced", "unfinished", "failed", "lost");
  for (int vc = 0; vc < VCID_COUNT; ++vc) {
    const channel_stats& s = vc_stats[vc];
    if (s.files_completed + s.files_unfinished + s.files_failed + s.files_lost > 0)
      FileRow(out, std::to_string(vc).c_str(), s);
  }
  FileRow(out, "all", total);
  std::fprintf(out,
               "  completed = clean + damaged + replaced; every file is in one of the last six "
               "columns\n");

  // Encrypted files (GK-2A): those left as received are whole, but their images cannot be
  // seen without the right key.
  if (total.files_decrypted + total.files_no_key + total.files_wrong_key > 0) {
    std::fprintf(out,
                 "%s: encrypted files: %" PRIu64 " decrypted, %" PRIu64
                 " without a key (kept as received), %" PRIu64
                 " not decrypted by their key (wrong key or MAC? kept as received)\n",
                 program, total.files_decrypted, total.files_no_key, total.files_wrong_key);
  }
  if (input.products) {
    std::fprintf(out, "%s: products: %s\n", program, ProductsLine(*input.products).c_str());
  }

  // "No file damaged" only when every file is whole under its name.
  if (AnyFileNotWhole()) {
    std::fprintf(out, "%s: %s\n", program, FilesNotWhole(total).c_str());
  } else if (AnyLossOrDamage() || input.datagrams_dropped > 0) {
    std::fprintf(out, "%s: data lost on the link, but no file written was damaged\n", program);
  } else {
    std::fprintf(out, "%s: no frame or packet lost, no file damaged\n", program);
  }
}

}  // namespace lrit
