// The map lines where the library was built without netCDF: Load says what to install.
#include "geo/map.h"

namespace lrit::geo {

std::optional<MapLines> MapLines::Load(const map_layers&, map_resolution, std::string& why,
                                       const std::string&) {
  why =
      "map overlays are not built in this program (they need netCDF to read GSHHG: "
      "install libnetcdf-dev and rebuild)";
  return std::nullopt;
}

}  // namespace lrit::geo
