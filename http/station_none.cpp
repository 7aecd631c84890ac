// Stands in for the station when the HTTP library was not found at build time (and in the
// Windows build): --http says what to install.
#include "http/station.h"

namespace lrit {

const bool HTTP_AVAILABLE = false;

Result<std::unique_ptr<Station>> StartStation(const station_options&) {
  return Status::Failed(
      "--http is not available in this build: it needs cpp-httplib and nlohmann-json "
      "(Debian, Ubuntu: sudo apt-get install libcpp-httplib-dev nlohmann-json3-dev), then "
      "run cmake again");
}

}  // namespace lrit
