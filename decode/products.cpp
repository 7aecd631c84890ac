#include "decode/products.h"

#include <cstdio>

#include "decode/program.h"
#include "products/maker.h"

namespace lrit {

namespace {

void Print(bool, const std::string& line) {
  // Every line on standard error, with the decoder's other lines about its files.
  std::fprintf(stderr, "%s: %s\n", PROGRAM_NAME, line.c_str());
}

}  // namespace

std::unique_ptr<ProductsConsumer> StartProducts(const std::string& dir,
                                                const products::products_config& config) {
  return products::StartProducts(config, dir, Print);
}

}  // namespace lrit
