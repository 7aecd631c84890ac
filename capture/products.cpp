/*
 * Looks names up in the products' own long-option table and replays the collected arguments
 * through the products' parser, stopping at the first failure, so the names are not listed a
 * second time here.
 */
#include "capture/products.h"

#include "products/options.h"

namespace lrit {

namespace {

int Index(const std::string& name) {
  for (const option& o : products::ProductLongOptions(0)) {
    if (name == std::string("--") + o.name) return o.val;
  }
  return -1;
}

}  // namespace

bool IsProductsOption(const std::string& name, bool& takes_value) {
  for (const option& o : products::ProductLongOptions(0)) {
    if (name == std::string("--") + o.name) {
      // An option whose argument is optional counts as taking none; for an unknown name
      // `takes_value` stays as it was.
      takes_value = o.has_arg == required_argument;
      return true;
    }
  }
  return false;
}

Status ResolveCaptureProducts(const product_arguments& arguments, std::string& dir,
                              products::products_config& config, std::string& print_config) {
  products::product_options options;
  for (const auto& [name, value] : arguments) {
    if (Status s = products::TakeProductOption(Index(name), 0, value.c_str(), options); !s.ok()) return s;
  }
  if (Status s = products::ResolveProductConfig(options, config); !s.ok()) return s;
  // Left untouched unless asked for: the caller ends the run when this text is not empty.
  if (options.print_config) print_config = products::ConfigText(config);
  dir = options.dir;
  return Status();
}

}  // namespace lrit
