// A build without the geo library: no crops and no overlays (see geo_stage.h).
#include "products/geo_stage.h"

namespace lrit::products {

bool GeoStageBuilt() { return false; }

Result<std::unique_ptr<GeoStage>> StartGeoStage(const geo_request& request) {
  const char* what = request.crop && request.overlay ? "crop and overlay"
                     : request.crop                  ? "crop"
                                                     : "overlay";
  return Status::Failed("handler '" + request.handler + "': " + what +
                        " not built in this build (it needs the geo library): no picture");
}

}  // namespace lrit::products
