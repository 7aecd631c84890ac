/*
 * Turns the argument list into one of three outcomes: options to run with, a text to print before
 * exiting, or a usage error. A single pass over the arguments splits each into a name and perhaps
 * a value, settles whether that name takes a value, and stores it through a chain of comparisons.
 * The first argument that does not fit ends the parse, so help and version are answered only once
 * the whole line has passed. Files, folders and devices are not touched here.
 */
#include "capture/options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "capture/program.h"

namespace lrit {

namespace {

// Serves both --help and, through Error, every usage error. A new option needs its text here, a
// branch in ParseCaptureOptions and, if it takes a value, a place in takes_value.
std::string Usage() {
  const std::string program = PROGRAM_NAME;
  return "Usage: " + program +
         " [--output-dir DIR] [--device N | --description TEXT] [--record FILE]\n"
         "                    [--stats FILE] [--quiet] [--keys FILE [--key-mac MAC]]\n"
         "                    [--http [HOST:]PORT]\n"
         "       " + program + " --list | --help | --version\n"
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
         "  --http [HOST:]PORT  serve a dashboard page (/), the status as JSON (/api/status)\n"
         "                      and Prometheus metrics (/metrics) on PORT of HOST's address\n"
         "                      (default 127.0.0.1: this machine only); each change of the\n"
         "                      link's state is also told on standard error\n"
         "  --no-input-after SECONDS\n"
         "                      the link has no input after this long without a frame, and\n"
         "                      sends fill only after this long without data (default 10)\n"
         "  --stalled-after SECONDS\n"
         "                      the link is stalled after this long with data but no file\n"
         "                      completed (default 600)\n"
         "  --quiet             no status line, per-file lines or summary on standard error\n"
         "  --keys FILE         decrypt GK-2A's encrypted files with the station's keys as\n"
         "                      they are written: the decrypted key list or KMA's key message\n"
         "  --key-mac MAC       the station's MAC address (12 hex digits) for a key message\n"
         "  --products DIR      make products into DIR while capturing, as lrit-decode\n"
         "                      --products does; --products-config FILE, --print-config\n"
         "                      and every --product-... setting of lrit-decode --help too\n"
         "  --help              show this text\n"
         "  --version           show the version\n"
         "\n"
         "Exit status: 0 after a capture; 1 when the receiver could not be synchronised\n"
         "(after a key press) or a file, the recording or a product could not be written;\n"
         "2 when nothing was captured (usage error, output directory, recording or --stats\n"
         "file that cannot be created, key file or products' settings that cannot be used). A\n"
         "summary per virtual channel goes to standard error at the end, as lrit-decode\n"
         "prints it (not with --quiet).\n";
}

// A device index: up to nine decimal digits.
std::optional<uint32_t> ParseIndex(const std::string& text) {
  // Nine digits give at most 999999999, which fits a 32-bit unsigned long and uint32_t, so neither
  // the conversion nor the cast can overflow. Empty text has to be refused here, because strtoul
  // would turn it into 0, a valid index.
  if (text.empty() || text.size() > 9) return std::nullopt;
  // strtoul alone would skip leading blanks, accept a sign and stop quietly at the first other
  // character, so " 2", "-1" and "3x" are refused before it runs.
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  // Base 10 is explicit so that leading zeros do not mean octal: "010" is device 10.
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

cli_outcome<capture_options> Error(const std::string& what) {
  // The parentheses build a std::string first, so the join works even where PROGRAM_NAME is a
  // plain character array.
  return cli_outcome<capture_options>::UsageError(PROGRAM_NAME + (": " + what) + "\n" +
                                                  Usage());
}

}  // namespace

cli_outcome<capture_options> ParseCaptureOptions(int argc, char** argv) {
  capture_options options;
  bool help = false, version = false;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::string value;
    bool has_value = false;
    // Only the first '=' splits, so a value may hold more of them: "--record=a=b" gives the name
    // "--record" and the value "a=b". An argument without the leading "--" stays whole and is
    // reported whole.
    if (const size_t equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
      // The value is copied out before the name is cut, as the cut drops it.
      value = name.substr(equals + 1);
      name.resize(equals);
      has_value = true;
    }
    bool product_takes_value = false;
    // This must come before takes_value, which reads the flag it fills in.
    const bool product = IsProductsOption(name, product_takes_value);
    const bool takes_value = name == "--output-dir" || name == "--device" ||
                             name == "--description" || name == "--record" ||
                             name == "--stats" || name == "--keys" || name == "--key-mac" ||
                             name == "--http" ||
                             name == "--no-input-after" || name == "--stalled-after" ||
                             product_takes_value;
    // The test is on has_value, not on an empty value: "--record=" must not swallow the next
    // argument, and is refused further down as empty.
    if (takes_value && !has_value) {
      if (i + 1 >= argc) return Error("option '" + name + "' needs a value");
      // Advancing i keeps the value from being parsed again as an option. It is taken as it
      // stands, even when it begins with "--".
      value = argv[++i];
    } else if (!takes_value && has_value) {
      return Error("option '" + name + "' takes no value");
    }
    if (product) {
      // Kept in the order given, repeats included; a setting without a value is stored with an
      // empty one.
      options.products.emplace_back(name, value);
    } else if (name == "--output-dir") {
      if (value.empty()) return Error("--output-dir needs a directory");
      options.output_dir = value;
    } else if (name == "--device") {
      const std::optional<uint32_t> index = ParseIndex(value);
      if (!index) return Error("--device needs a device index (0, 1, ...), not '" + value + "'");
      options.device = *index;
      // Device 0 is also the default, so the number alone cannot show that --device was given; the
      // check after the loop needs to know.
      options.device_given = true;
    } else if (name == "--description") {
      if (value.empty()) return Error("--description needs a text");
      options.description = value;
    } else if (name == "--record") {
      if (value.empty()) return Error("--record needs a file name");
      options.record = value;
    } else if (name == "--stats") {
      if (value.empty()) return Error("--stats needs a file name");
      options.stats = value;
    } else if (name == "--keys") {
      if (value.empty()) return Error("--keys needs a file name");
      options.keys = value;
    } else if (name == "--key-mac") {
      if (value.empty()) return Error("--key-mac needs the station's MAC address");
      options.key_mac = value;
    } else if (name == "--http") {
      if (value.empty()) return Error("--http needs [HOST:]PORT");
      options.http = value;
    } else if (name == "--no-input-after" || name == "--stalled-after") {
      // Both time limits share this parse, and the conditional below selects the field that
      // receives the number.
      const std::optional<double> seconds = ParseLinkSeconds(value.c_str());
      if (!seconds)
        return Error(name + " '" + value + "': give a number of seconds from 1 to 10000000");
      (name == "--no-input-after" ? options.link.no_input_seconds
                                  : options.link.stalled_seconds) = *seconds;
    } else if (name == "--quiet") {
      options.quiet = true;
    } else if (name == "--list") {
      options.list = true;
    } else if (name == "--help" || name == "-h") {
      help = true;
    } else if (name == "--version") {
      version = true;
    } else if (name.rfind("-", 0) == 0) {
      // A lone "-" lands here too, while an empty argument falls through to the last branch.
      return Error("unknown option '" + name + "'");
    } else {
      return Error("unexpected argument '" + name + "'");
    }
  }
  // Checked after the loop so that the order of the two options does not matter. It also precedes
  // help, so this conflict is reported even when --help is present.
  if (options.device_given && !options.description.empty())
    return Error("--device and --description cannot be used together");
  if (help) return cli_outcome<capture_options>::Exit(Usage());
  if (version) {
    return cli_outcome<capture_options>::Exit(std::string(PROGRAM_NAME) + " " + LRIT_VERSION +
                                              "\n");
  }
  return cli_outcome<capture_options>::Run(std::move(options));
}

}  // namespace lrit
