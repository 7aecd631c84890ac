// Stands in for products when they were not built (libspng missing).
#include <cstdio>

#include "decode/products.h"
#include "decode/program.h"

namespace lrit {

// Prints why products cannot be made and how to get them, then returns the null that the header
// promises for such a build. The parameters are unnamed because neither is used: no directory is
// created.
std::unique_ptr<ProductsConsumer> StartProducts(const std::string&,
                                                const products::products_config&) {
  std::fprintf(stderr,
               "%s was built without products (--products): libspng was not found at build "
               "time.\n"
               "Install it and rebuild:\n"
               "  Debian, Ubuntu: sudo apt-get install libspng-dev pkg-config\n"
               "then run cmake again (cmake -S . -B build && cmake --build build).\n",
               PROGRAM_NAME);
  return nullptr;
}

}  // namespace lrit
