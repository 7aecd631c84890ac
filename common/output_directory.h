// The folder files are written into, as the programs' --output-dir names it.
#pragma once

#include <string>

#include "common/status.h"

namespace lrit {

// Creates `dir` with its parents when missing, as the field's tools do. Fails, saying why,
// when it cannot be made or something other than a folder is in the way.
Status CreateOutputDirectory(const std::string& dir);

}  // namespace lrit
