#include "capture/options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "capture/program.h"

void PrintCaptureUsage(FILE* out) {
  std::fprintf(
      out,
      "Usage: %s [--output-dir DIR] [--device N | --description TEXT] [--record FILE]\n"
      "                    [--stats FILE] [--quiet]\n"
      "       %s --list | --help | --version\n"
      "\n"
      "Receives an LRIT downlink from the receiver on USB and rebuilds every file it\n"
      "carries, until a key is pressed (or Ctrl+C, SIGTERM, SIGHUP).\n"
      "\n"
      "Options:\n"
      "  --output-dir DIR    write the files into DIR, created when missing (default: the\n"
      "                      current directory)\n"
      "  --device N          open device N of the list (default 0, the first)\n"
      "  --description TEXT  open the first device whose description is TEXT\n"
      "  --list              list the attached FTDI devices (index, serial number,\n"
      "                      description) and exit\n"
      "  --record FILE       also append every unit received to FILE, a recording that\n"
      "                      lrit-decode replays\n"
      "  --stats FILE        write the run's figures and damaged files to FILE as JSON:\n"
      "                      every few seconds, and at the end\n"
      "  --quiet             no status line, per-file lines or summary on standard error\n"
      "  --help              show this text\n"
      "  --version           show the version\n"
      "\n"
      "Exit status: 0 after a capture; 1 when the receiver could not be synchronised\n"
      "(after a key press) or a file or the recording could not be written in full;\n"
      "2 when nothing was captured (usage error, output directory, recording or --stats\n"
      "file that cannot be created). A summary per virtual channel goes to standard\n"
      "error at the end, as lrit-decode prints it (not with --quiet).\n",
      kProgram, kProgram);
}

namespace {

bool ParseIndex(const std::string& text, uint32_t& value) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  value = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
  return true;
}

capture_options Error(capture_options options, std::string what) {
  options.action = capture_options::usage_error;
  options.error = std::move(what);
  return options;
}

}  // namespace

capture_options ParseCaptureOptions(int argc, char** argv) {
  capture_options options;
  bool list = false, help = false, version = false;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::string value;
    bool has_value = false;
    if (const size_t equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
      has_value = true;
    }
    const bool takes_value = name == "--output-dir" || name == "--device" ||
                             name == "--description" || name == "--record" ||
                             name == "--stats";
    if (takes_value && !has_value) {
      if (i + 1 >= argc) return Error(options, "option '" + name + "' needs a value");
      value = argv[++i];
    } else if (!takes_value && has_value) {
      return Error(options, "option '" + name + "' takes no value");
    }
    if (name == "--output-dir") {
      if (value.empty()) return Error(options, "--output-dir needs a directory");
      options.output_dir = value;
    } else if (name == "--device") {
      if (!ParseIndex(value, options.device))
        return Error(options, "--device needs a device index (0, 1, ...), not '" + value + "'");
      options.device_given = true;
    } else if (name == "--description") {
      if (value.empty()) return Error(options, "--description needs a text");
      options.description = value;
    } else if (name == "--record") {
      if (value.empty()) return Error(options, "--record needs a file name");
      options.record = value;
    } else if (name == "--stats") {
      if (value.empty()) return Error(options, "--stats needs a file name");
      options.stats = value;
    } else if (name == "--quiet") {
      options.quiet = true;
    } else if (name == "--list") {
      list = true;
    } else if (name == "--help" || name == "-h") {
      help = true;
    } else if (name == "--version") {
      version = true;
    } else if (name.rfind("-", 0) == 0) {
      return Error(options, "unknown option '" + name + "'");
    } else {
      return Error(options, "unexpected argument '" + name + "'");
    }
  }
  if (options.device_given && !options.description.empty())
    return Error(options, "--device and --description cannot be used together");
  if (help) {
    options.action = capture_options::help;
  } else if (version) {
    options.action = capture_options::version;
  } else if (list) {
    options.action = capture_options::list;
  }
  return options;
}
