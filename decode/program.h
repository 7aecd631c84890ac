// The name lrit-decode's messages start with.
#pragma once

namespace lrit {

constexpr const char* PROGRAM_NAME = "lrit-decode";

}  // namespace lrit
