// lrit-capture: receives an LRIT downlink from the receiver on USB and rebuilds every file it
// carries, until a key is pressed. Without arguments it captures from the first device into
// the working directory; the options (--help) choose another device, folder or a recording.
#include <cstdio>
#include <string>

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
#include "keys/keys.h"
#include "receiver/receiver.h"

namespace lrit {
namespace {

bool StandardErrorIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

// Says why, as every refusal before the capture starts does, and gives the exit status.
int Refuse(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", PROGRAM_NAME, why.c_str());
  return USAGE_ERROR_STATUS;
}

int Run(const capture_options& options) {
  run_settings run = CaptureRunSettings();
  std::string print_config;
  if (const Status resolved = ResolveCaptureProducts(options.products, run.products_dir,
                                                     run.product_config, print_config);
      !resolved.ok()) {
    return Refuse(resolved.why());
  }
  if (!print_config.empty()) {
    std::fputs(print_config.c_str(), stdout);
    return 0;
  }
  if (options.list) {
    if (const Status listed = ListUSB(); !listed.ok()) {
      std::fprintf(stderr, "%s\n", listed.why().c_str());
      return 1;
    }
    return 0;
  }
  // The key file is read before anything is made, so that a wrong one leaves nothing.
  Result<KeySet> keys = KeysFromOptions(options.keys.empty() ? nullptr : options.keys.c_str(),
                                        options.key_mac.empty() ? nullptr
                                                                : options.key_mac.c_str());
  if (!keys.ok()) return Refuse(keys.why());
  open_device_index = options.device;
  open_device_description = options.description;
  if (!options.quiet) {
    capture_status = StandardErrorIsTerminal() ? status_mode::terminal : status_mode::log;
  }
  run.print_summary = !options.quiet;
  run.output.directory = options.output_dir;
  run.output.keys = std::move(keys.value());
  run.http = options.http;
  run.link = options.link;
  run.stats_file = options.stats;
  return RunCapture(std::move(run), options.record);
}

}  // namespace
}  // namespace lrit

int main(int argc, char** argv) {
#ifndef _WIN32
  // A console or pipe that went away must not end the capture: messages are lost, files
  // are not.
  signal(SIGPIPE, SIG_IGN);
#endif
  const auto command = lrit::ParseCaptureOptions(argc, argv);
  if (command.action != lrit::cli_action::run) return lrit::EndProgram(command);
  return lrit::Run(command.options);
}
