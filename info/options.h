// lrit-info's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/cli.h"
#include "keys/keys.h"

namespace lrit {

struct info_options {
  bool json = false;               // --json: one JSON object per file
  std::vector<std::string> files;  // as given
  std::optional<KeySet> keys;      // --keys (and --key-mac): read while parsing
};

// Reads argv (the outcome as common/cli.h says). --help and --version end the reading where
// they stand; a usage error is told with the usage text.
cli_outcome<info_options> ParseInfoOptions(int argc, char** argv);

}  // namespace lrit
