// Command line of lrit-image.
#pragma once

#include <string>
#include <vector>

#include "image/image.h"

namespace lrit {

struct image_command {
  image_options options;
  std::vector<std::string> paths;  // LRIT files and folders, as given
  bool help = false;               // --help: print the usage and stop
  bool version = false;            // --version: print the version and stop
};

// Parses argv. False with `error` set (the usage text follows it) for a usage error.
bool ParseImageCommand(int argc, char** argv, image_command& command, std::string& error);

extern const char* const IMAGE_USAGE;

}  // namespace lrit
