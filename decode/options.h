// lrit-decode's command line.
#pragma once

#include <cstdio>
#include <vector>

#include "decode/records.h"

struct Options {
  const FormatInfo* format = nullptr;   // null: detected from each recording's first records
  const char* output_dir = nullptr;     // null: the working directory
  const char* stats_file = nullptr;     // --stats: JSON figures written there; null: none
  const char* images_dir = nullptr;     // --images: PNGs of the images written there; null: none
  const char* subscribe = nullptr;      // --subscribe URL
  const char* udp = nullptr;            // --udp [HOST:]PORT
  std::vector<const char*> recordings;  // in the order given; "-" is standard input
  int threads = 0;                      // --threads: Rice decompression threads; 0: one per core
  channel_set channels = ALL_CHANNELS;  // --vcid
};

// Parses the command line into `options`. Returns -1 to
// go on, or the exit status to end with (after --help or --version, or a usage error
// that has been reported).
int ParseOptions(int argc, char** argv, Options& options);

void PrintUsage(FILE* out);

// Creates `dir`, the output directory of file output (and its parents) when missing.
// Returns false (with a message) when that fails or it is not a directory.
bool UseOutputDirectory(const char* dir);
