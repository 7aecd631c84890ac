// Stands in for products in a build without them (the Windows build, or no libspng).
#include "run/parts.h"

namespace lrit {

Result<std::unique_ptr<ProductsConsumer>> StartProducts(const products::products_config&,
                                                        const std::string&, bool,
                                                        const run_message&) {
  return Status::Failed(
      "this build has no products (--products): they need libspng, libtomlplusplus and libzip "
      "(Debian: sudo apt-get install libspng-dev libtomlplusplus-dev libzip-dev "
      "nlohmann-json3-dev pkg-config), then run cmake again");
}

}  // namespace lrit
