// The program's name, as its messages begin.
#pragma once

constexpr const char* kProgram = "lrit-capture";
