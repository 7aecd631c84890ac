// lrit-capture's command line. Every option is optional: without any the program captures
// from device 0 into the working directory, as it always has.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct capture_options {
  enum action_kind { capture, help, version, list, usage_error };
  action_kind action = capture;
  std::string output_dir;     // empty: the working directory
  bool device_given = false;  // --device
  uint32_t device = 0;
  std::string description;    // --description; empty: not given
  std::string record;         // --record; empty: no recording
  std::string stats;          // --stats; empty: no JSON figures
  bool quiet = false;
  std::string error;          // for usage_error: what was wrong
};

// Reads the arguments. Never fails silently: anything not understood is a usage_error.
capture_options ParseCaptureOptions(int argc, char** argv);

void PrintCaptureUsage(FILE* out);
