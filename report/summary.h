// What a run tells its user about the link and the files: the per-channel summary table,
// the damaged files, and the totals both are made of. Shared by lrit-decode and
// lrit-capture; the figures come from vc_stats and from file output's events (FileTally).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "channel/channel.h"
#include "coding/link_figures.h"
#include "report/file_tally.h"
#include "report/product_figures.h"

namespace lrit {


// What the demodulator tells about the signal (IQ or SDR input): the figures an owner
// aims the dish by, and the latest constellation and spectrum for the dashboard.
struct signal_figures {
  std::string lock;               // "searching", "tracking" or "locked"
  double carrier_offset_hz = 0;
  double esn0_db = 0;             // -inf before any reading
  double timing_error = 0;        // mean |Gardner error|, about 0.1 locked in little noise
  double clock_offset_ppm = 0;
  double agc_gain_db = 0;
  uint64_t samples = 0;           // taken from the source
  uint64_t symbols = 0;           // handed to the channel decoder
  uint64_t overruns = 0;          // samples dropped: the source outran the demodulator
  uint64_t device_overflows = 0;  // overflows the SDR itself reported
  uint64_t reopens = 0;           // times the SDR was opened again after it went away
  uint64_t acquisitions = 0;      // carrier searches run (1 + re-acquisitions)
  double sample_rate = 0;
  std::vector<std::array<float, 2>> constellation;  // the latest symbols (I, Q), unit power
  std::vector<float> spectrum;  // dB full scale, bins from -fs/2 to +fs/2
};

// Figures of the input that the channel table does not keep.
struct input_figures {
  uint64_t frames = 0;           // frames handed to the per-frame step
  uint64_t bytes = 0;            // bytes read
  uint64_t bad_markers = 0;      // CADUs skipped for a wrong sync marker
  uint64_t partial_records = 0;  // trailing records too short to use
  uint64_t left_out = 0;         // frames of channels left out on purpose (lrit-decode --vcid)
  uint64_t datagrams_dropped = 0;  // datagrams the system dropped before the program could
                                   // read them (its receive buffer was full)
  std::vector<reported_file> damaged;     // the run's latest damaged files (FileTally)
  std::vector<reported_file> unfinished;  // the run's latest unfinished files (FileTally)
  // How many there were in all (FileTally's totals); a program that leaves them at 0 has
  // them taken as the lists' lengths.
  uint64_t damaged_total = 0;
  uint64_t unfinished_total = 0;
  std::optional<product_figures> products;  // with --products
  std::optional<coding::link_figures> coding;  // when the input was soft symbols
  std::optional<signal_figures> signal;        // when the input was samples
};

// The damaged and unfinished files, the latest listed and all of them counted, from `files`.
void TakeFileLists(input_figures& input, const FileTally& files);
// How many damaged and unfinished files there were in all: the totals, or the lists'
// lengths when no total was given.
uint64_t DamagedTotal(const input_figures& input);
uint64_t UnfinishedTotal(const input_figures& input);

// "N written (P partial, R written again), F filtered out, S skipped, X failed": the
// products' line of every program's summary.
std::string ProductsLine(const product_figures& products);

// The sum of the 63 channels' counters (fill frames not included).
channel_stats TotalStats();

// Every frame handed to the per-frame step: the channels' and the fill frames.
uint64_t FramesSeen();

// Whether the run saw anything lost or damaged on the link or in the files.
bool AnyLossOrDamage();

// Whether some file of the run is not whole and clean under its name: damaged, unfinished,
// lost on the link or failed. lrit-decode ends with 3 for the first three.
bool AnyFileNotWhole();

// The per-channel tables, then one line that says whether anything was lost, to `out`.
// `program` starts the first line.
void PrintSummary(FILE* out, const char* program, const input_figures& input);

}  // namespace lrit
