// The program's name, as its messages begin.
#pragma once

namespace lrit {

constexpr const char* PROGRAM_NAME = "lrit-capture";

}  // namespace lrit
