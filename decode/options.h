// lrit-decode's command line.
#pragma once

#include <cstdio>
#include <vector>

#include "decode/records.h"

struct Options {
  const FormatInfo* format = &kFormats[0];
  const char* output_dir = nullptr;     // null: the working directory
  const char* stats_file = nullptr;     // --stats: JSON figures written there; null: none
  std::vector<const char*> recordings;  // in the order given
};

// Parses the command line into `options`. Returns -1 to go on, or the exit status to end
// with (after --help, or a usage error that has been reported).
int ParseOptions(int argc, char** argv, Options& options);

void PrintUsage(FILE* out);

// Makes `dir` the output directory of file output. Returns false (with a message) when it
// does not exist or is not a directory.
bool UseOutputDirectory(const char* dir);
