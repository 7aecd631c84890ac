// Stands in for products in a build without them (the Windows build, or no libspng).
#include "capture/products.h"

namespace lrit {

bool IsProductsOption(const std::string& name, bool& takes_value) {
  // Taken and refused when the run starts, with what to install.
  takes_value = name != "--print-config";
  return name.rfind("--product", 0) == 0 || name == "--print-config";
}

Status ResolveCaptureProducts(const product_arguments& arguments, std::string&,
                              products::products_config&, std::string&) {
  if (arguments.empty()) return Status();
  return Status::Failed(
      "this build has no products (" + arguments.front().first +
      "): they need libspng, libtomlplusplus and libzip (Debian: sudo apt-get install libspng-dev "
      "libtomlplusplus-dev libzip-dev nlohmann-json3-dev pkg-config), then run cmake again");
}

}  // namespace lrit
