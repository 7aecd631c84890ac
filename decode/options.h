// lrit-decode's command line.
#pragma once

#include <vector>

#include "coding/soft_symbols.h"
#include "common/cli.h"
#include "decode/iq_reader.h"
#include "decode/records.h"
#include "keys/keys.h"
#include "http/link_state.h"
#include "products/config.h"
#include "products/options.h"

namespace lrit {

struct decode_options {
  const format_info* format = nullptr;  // null: detected from each recording's first records
  const char* output_dir = nullptr;     // null: the working directory
  const char* stats_file = nullptr;     // --stats: JSON figures written there; null: none
  const char* images_dir = nullptr;     // --images: PNGs of the images written there; null: none
  const char* subscribe = nullptr;      // --subscribe URL
  const char* udp = nullptr;            // --udp [HOST:]PORT
  const char* http = nullptr;           // --http [HOST:]PORT: the dashboard; null: none
  link_thresholds link;                 // --no-input-after, --stalled-after
  std::vector<const char*> recordings;  // in the order given; "-" is standard input
  int threads = 0;                      // --threads: Rice decompression threads; 0: one per core
  channel_set channels = ALL_CHANNELS;  // --vcid
  bool sync = false;                    // --sync
  bool soft = false;                    // --format soft: coded soft symbols, decoded here
  const coding::downlink* downlink = nullptr;  // --downlink; null: the line code is told
                                               // by the markers, NRZ-L tried first
  const char* record = nullptr;         // --record FILE: the frames recovered from soft
                                        // symbols, as a VCDU recording
  // --iq PATH or --sdr ARGS: samples demodulated here (then `soft` is set too).
  bool samples = false;
  iq_input iq;
  KeySet keys;                          // --keys (and --key-mac): read while parsing
  products::product_options products;   // --products DIR and the products' settings
  products::products_config product_config;  // the settings they come to
};

// Reads the command line (the outcome as common/cli.h says). --help and --version end the
// reading where they stand; the first argument not understood is a usage error, told with
// a hint to --help. Without recordings, standard input is read unless it is a terminal.
cli_outcome<decode_options> ParseDecodeOptions(int argc, char** argv);

// Whether every file is put on the device before it takes its name (output_options::sync):
// with --sync, and for inputs whose frames exist nowhere else once read (live streams,
// FIFOs, pipes, terminals and sockets), where a power cut must not cost the files.
bool SyncWanted(const decode_options& options);

// Whether the frames come as they are received (a live stream, a FIFO, a pipe, a
// terminal, a socket) rather than from a recording read as fast as the disk gives it.
bool LiveInput(const decode_options& options);

}  // namespace lrit
