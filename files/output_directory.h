// The folder files are written into, as the programs' --output-dir names it.
#pragma once

#include <string>

// Creates `dir` with its parents when missing, as the field's tools do. False, with `error`
// saying why, when it cannot be made or something other than a folder is in the way.
bool CreateOutputDirectory(const std::string& dir, std::string& error);
