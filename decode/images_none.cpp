// Stands in for image output when lrit-image's library was not built (libspng missing).
#include <cstdio>

#include "decode/images.h"
#include "decode/program.h"

namespace lrit {

std::unique_ptr<ImageOutput> StartImages(const char*) {
  std::fprintf(stderr,
               "%s was built without image output (--images): libspng was not found at build "
               "time.\n"
               "Install it and rebuild:\n"
               "  Debian, Ubuntu: sudo apt-get install libspng-dev pkg-config\n"
               "  macOS (Homebrew): brew install libspng pkg-config\n"
               "then run cmake again (cmake -S . -B build && cmake --build build).\n",
               PROGRAM_NAME);
  return nullptr;
}

}  // namespace lrit
