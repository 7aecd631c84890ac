// The name lrit-decode's messages start with.
#pragma once

inline constexpr const char* kProgram = "lrit-decode";
