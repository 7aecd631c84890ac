/*
 * Turns lrit-info's command line into an outcome for main: options to run with, a text to end on,
 * or a usage error. One pass over the arguments gathers switches and file names and keeps the key
 * options as raw text. The key file is opened only after that pass, once at least one file name is
 * known to be there.
 */
#include "info/options.h"

#include <string>
#include <utility>

namespace lrit {

namespace {

constexpr char kUsage[] =
    "usage: lrit-info [--json] [--keys KEYFILE [--key-mac MAC]] FILE...\n"
    "       lrit-info --help | --version\n"
    "  Prints every header record of each LRIT file, the data length and whether the\n"
    "  file is complete; --json prints one JSON object per file, one per line.\n"
    "  --keys says for each encrypted file whether KEYFILE (the station's GK-2A key\n"
    "  list, or KMA's key message with the station's MAC address) holds its key.\n"
    "  Exit status: 0 every file read; 1 a file could not be read or its headers are\n"
    "  damaged (what could be read is still printed), or standard output could not be\n"
    "  written; 2 usage error.\n";

cli_outcome<info_options> Error(const std::string& what) {
  return cli_outcome<info_options>::UsageError("lrit-info: " + what + "\n" + kUsage);
}

}  // namespace

cli_outcome<info_options> ParseInfoOptions(int argc, char** argv) {
  info_options options;
  const char* keys_file = nullptr;
  const char* key_mac = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--json") {
      options.json = true;
    } else if (a == "--keys" || a == "--key-mac") {
      // Whatever follows is taken as the value, even if it starts with a dash; a repeated option
      // keeps its last value.
      if (i + 1 >= argc) return Error("option " + a + " needs a value");
      (a == "--keys" ? keys_file : key_mac) = argv[++i];
    } else if (a == "--help" || a == "-h") {
      return cli_outcome<info_options>::Exit(kUsage);
    } else if (a == "--version") {
      return cli_outcome<info_options>::Exit(std::string("lrit-info ") + LRIT_VERSION + "\n");
    } else if (a.size() > 1 && a[0] == '-') {
      return Error("unknown option " + a);
    } else {
      // A lone "-" is too short to count as an option and lands here as a file name.
      options.files.push_back(a);
    }
  }
  if (options.files.empty()) return Error("no file given");
  // --key-mac alone comes here too, so that KeysFromOptions can refuse it.
  if (keys_file != nullptr || key_mac != nullptr) {
    Result<KeySet> keys = KeysFromOptions(keys_file, key_mac);
    // The usage text is left out: the reason already names the option concerned.
    if (!keys.ok()) return cli_outcome<info_options>::UsageError("lrit-info: " + keys.why() + "\n");
    options.keys = std::move(keys.value());
  }
  return cli_outcome<info_options>::Run(std::move(options));
}

}  // namespace lrit
