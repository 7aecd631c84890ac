// Stands in for the station when nlohmann-json was not found at build time (and in the
// Windows build, which has no POSIX sockets): --http says what to install.
#include "http/station.h"

namespace lrit {

const bool HTTP_AVAILABLE = false;

Result<std::unique_ptr<Station>> StartStation(const station_options&) {
  return Status::Failed(
      "--http is not available in this build: it needs nlohmann-json (Debian, Ubuntu: sudo "
      "apt-get install nlohmann-json3-dev) on Linux, then run cmake again");
}

}  // namespace lrit
