// lrit-decode and lrit-capture (on the simulated receiver) run as processes.
#pragma once

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace robustness {

struct RunResult {
  int exit_code = -1;  // -1: killed by a signal or did not end in time
  std::string output, errors;
};

// lrit-decode --format units --output-dir `out` `recordings`..., from the working
// directory `cwd`. The recordings here are all of units, damaged or not: the format is
// given rather than detected, as a damaged start could sway detection.
inline RunResult Decode(const std::filesystem::path& cwd, const std::filesystem::path& out,
                  const std::vector<std::string>& recordings, int seconds = 120) {
  std::vector<std::string> args = {"--format", "units", "--output-dir", out.string()};
  args.insert(args.end(), recordings.begin(), recordings.end());
  lrit_test::process p(LRIT_DECODE, args, cwd, {});
  RunResult r;
  r.exit_code = p.ExitCode(seconds);
  r.output = p.output();
  r.errors = p.errors();
  return r;
}

constexpr const char* kSimulatedReceiver = "LRIT_SIMULATED_RECEIVER";
constexpr const char* kDeliveredAll = "Simulated receiver: all";

// lrit-capture in `cwd` (where it writes its files) on the simulated receiver replaying
// `recording` (which should end with a fill unit), stopped by SIGTERM once every unit has
// been taken.
inline RunResult Capture(const std::filesystem::path& cwd, const std::filesystem::path& recording) {
  lrit_test::process p(LRIT_CAPTURE, {}, cwd, {{kSimulatedReceiver, recording.c_str()}});
  RunResult r;
  if (!p.started()) return r;
  const bool delivered = p.WaitUntil(
      [&] { return p.errors().find(kDeliveredAll) != std::string::npos || !p.Running(); }, 120);
  if (delivered && p.Running()) p.Signal(SIGTERM);
  r.exit_code = p.ExitCode(60);
  r.output = p.output();
  r.errors = p.errors();
  if (!delivered) r.errors += "\n(the recording was not delivered in time)";
  return r;
}

}  // namespace robustness
