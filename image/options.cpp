#include "image/options.h"

#include <cstring>

namespace lrit {

const char* const IMAGE_USAGE =
    "usage: lrit-image [--output-dir DIR] [--depth 8|16] PATH...\n"
    "       lrit-image --help | --version\n"
    "  PATH: an LRIT file, or a folder whose *.lrit files are all taken.\n"
    "  Writes one grey PNG per image into DIR (created if missing; default: here),\n"
    "  segments of an image put together; --depth 8 makes 8-bit PNGs of deeper images.\n"
    "  Exit status: 0 every image written (complete or with missing segments, which\n"
    "  are named on stderr); 1 a file could not be read or an image not written;\n"
    "  2 usage error.\n";

bool ParseImageCommand(int argc, char** argv, image_command& command, std::string& error) {
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (!options_end && (a == "--output-dir" || a == "--depth")) {
      if (i + 1 >= argc) {
        error = a + " needs a value";
        return false;
      }
      const std::string v = argv[++i];
      if (a == "--output-dir") {
        command.options.output_dir = v;
      } else if (v == "8" || v == "16") {
        command.options.depth = v == "8" ? 8 : 16;
      } else {
        error = "--depth must be 8 or 16, not '" + v + "'";
        return false;
      }
    } else if (!options_end && (a == "--help" || a == "-h")) {
      command.help = true;
      return true;
    } else if (!options_end && a == "--version") {
      command.version = true;
      return true;
    } else if (!options_end && a == "--") {
      options_end = true;
    } else if (!options_end && a.size() > 1 && a[0] == '-') {
      error = "unknown option " + a;
      return false;
    } else {
      command.paths.push_back(a);
    }
  }
  if (command.paths.empty()) {
    error = "no LRIT file or folder given";
    return false;
  }
  return true;
}

}  // namespace lrit
