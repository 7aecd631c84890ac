/*
 * Turns the arguments of lrit-image into an image_command in one pass from left to right, where
 * the first error, or a request for help or the version, ends the reading at once. What needs the
 * whole line waits until the pass is over: whether there is a path at all, then the key set. No
 * path is looked at here, so a missing file or folder shows only when the command runs.
 */
#include "image/options.h"

#include <string>
#include <utility>

namespace lrit {

namespace {

constexpr char kUsage[] =
    "usage: lrit-image [--output-dir DIR] [--depth 8|16] [--keys FILE [--key-mac MAC]]\n"
    "                  PATH...\n"
    "       lrit-image --help | --version\n"
    "  PATH: an LRIT file, or a folder whose *.lrit files are all taken.\n"
    "  Writes one grey PNG per image into DIR (created if missing; default: here),\n"
    "  segments of an image put together; --depth 8 makes 8-bit PNGs of deeper images.\n"
    "  --keys: encrypted GK-2A files are decrypted as they are read (the files stay as\n"
    "  they are) with the station's key list, or KMA's key message and --key-mac.\n"
    "  Exit status: 0 every image written (complete or with missing segments, which\n"
    "  are named on stderr); 1 a file could not be read or holds less than its headers\n"
    "  announce (left out), an image was damaged (a JPEG warning: the rest of its\n"
    "  segment black) or not written (larger than its segments can fill, or than\n"
    "  268435456 pixels), a folder held no .lrit files or standard output could not\n"
    "  be written; 2 usage error. A PNG takes its name only once whole: a failure or a\n"
    "  stop signal leaves nothing behind.\n";

cli_outcome<image_command> Error(const std::string& what) {
  return cli_outcome<image_command>::UsageError("lrit-image: " + what + "\n" + kUsage);
}

}  // namespace

cli_outcome<image_command> ParseImageCommand(int argc, char** argv) {
  image_command command;
  bool options_end = false;
  // Null means not given, which stays distinct from an empty value. Both point into argv, so
  // nothing is copied.
  const char* keys_file = nullptr;
  const char* key_mac = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (!options_end && (a == "--output-dir" || a == "--depth")) {
      if (i + 1 >= argc) return Error(a + " needs a value");
      // The next argument is the value whatever it looks like: in `--output-dir --depth 8` the
      // folder is named --depth and 8 becomes a path. A repeated option overwrites the earlier
      // value.
      const std::string v = argv[++i];
      if (a == "--output-dir") {
        command.options.output_dir = v;
      } else if (v == "8" || v == "16") {
        command.options.depth = v == "8" ? 8 : 16;
      } else {
        return Error("--depth must be 8 or 16, not '" + v + "'");
      }
    } else if (!options_end && (a == "--keys" || a == "--key-mac")) {
      if (i + 1 >= argc) return Error(a + " needs a value");
      (a == "--keys" ? keys_file : key_mac) = argv[++i];
    } else if (!options_end && (a == "--help" || a == "-h")) {
      return cli_outcome<image_command>::Exit(kUsage);
    } else if (!options_end && a == "--version") {
      return cli_outcome<image_command>::Exit(std::string("lrit-image ") + LRIT_VERSION + "\n");
    } else if (!options_end && a == "--") {
      options_end = true;
    } else if (!options_end && a.size() > 1 && a[0] == '-') {
      return Error("unknown option " + a);
    } else {
      // A lone "-" and an empty argument also end here, as only longer words count as options.
      command.paths.push_back(a);
    }
  }
  if (command.paths.empty()) return Error("no LRIT file or folder given");
  // Both values are known only now, as --key-mac may stand before or after --keys.
  Result<KeySet> keys = KeysFromOptions(keys_file, key_mac);
  if (!keys.ok()) return cli_outcome<image_command>::UsageError("lrit-image: " + keys.why() + "\n");
  command.options.keys = std::move(keys.value());
  return cli_outcome<image_command>::Run(std::move(command));
}

}  // namespace lrit
