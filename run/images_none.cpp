// Stands in for image output when lrit-image's library was not built (libspng missing).
#include "run/parts.h"

namespace lrit {

Result<std::unique_ptr<ImageOutput>> StartImages(const std::string&, const run_message&) {
  return Status::Failed(
      "this build has no image output (--images): libspng was not found at build time.\n"
      "Install it and rebuild:\n"
      "  Debian, Ubuntu: sudo apt-get install libspng-dev pkg-config\n"
      "  macOS (Homebrew): brew install libspng pkg-config\n"
      "then run cmake again (cmake -S . -B build && cmake --build build)");
}

}  // namespace lrit
