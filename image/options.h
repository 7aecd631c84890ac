// Command line of lrit-image.
#pragma once

#include <string>
#include <vector>

#include "common/cli.h"
#include "image/image.h"

namespace lrit {

struct image_command {
  image_options options;
  std::vector<std::string> paths;  // LRIT files and folders, as given
};

// Reads argv (the outcome as common/cli.h says). --help and --version end the reading where
// they stand; a usage error is told with the usage text.
cli_outcome<image_command> ParseImageCommand(int argc, char** argv);

}  // namespace lrit
