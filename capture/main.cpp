// lrit-capture: receives an LRIT downlink from the receiver on USB and rebuilds every file it
// carries, until a key is pressed. Without arguments it captures from the first device into
// the working directory; the options (--help) choose another device, folder or a recording.
#include <cstdio>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include "capture/capture.h"
#include "capture/options.h"
#include "capture/program.h"
#include "capture/status.h"
#include "common/output_directory.h"
#include "receiver/receiver.h"

namespace {

constexpr int kUsageError = 2;

bool StandardErrorIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

bool UseOutputDirectory(const std::string& dir) {
  if (const lrit::Status made = lrit::CreateOutputDirectory(dir); !made.ok()) {
    std::fprintf(stderr, "%s: cannot create the output directory '%s': %s\n", kProgram,
                 dir.c_str(), made.why().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
  // A console or pipe that went away must not end the capture: messages are lost, files
  // are not.
  signal(SIGPIPE, SIG_IGN);
#endif
  const capture_options options = ParseCaptureOptions(argc, argv);
  switch (options.action) {
    case capture_options::usage_error:
      std::fprintf(stderr, "%s: %s\n", kProgram, options.error.c_str());
      PrintCaptureUsage(stderr);
      return kUsageError;
    case capture_options::help:
      PrintCaptureUsage(stdout);
      return 0;
    case capture_options::version:
      std::printf("%s %s\n", kProgram, LRIT_VERSION);
      return 0;
    case capture_options::list:
      return ListUSB() ? 0 : 1;
    case capture_options::capture:
      break;
  }
  if (!options.output_dir.empty() && !UseOutputDirectory(options.output_dir)) return kUsageError;
  if (!options.record.empty() && !StartRecording(options.record.c_str())) return kUsageError;
  if (!options.stats.empty() && !StartStats(options.stats.c_str())) return kUsageError;
  open_device_index = options.device;
  open_device_description = options.description;
  if (!options.quiet) {
    capture_status = StandardErrorIsTerminal() ? status_mode::terminal : status_mode::log;
  }
  return RunCapture(options.output_dir);
}
