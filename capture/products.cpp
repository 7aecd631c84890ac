/*
 * Turns the products' command-line options into a products consumer. Each name is looked up in the
 * shared option table and its value taken, in the order given, into one set of options, which is
 * resolved into a config before a folder is made. The config then ends up either as text or in a
 * ProductOutput that reports through Print.
 */
#include "capture/products.h"

#include <cstdio>

#include "capture/program.h"
#include "capture/status.h"
#include "common/output_directory.h"
#include "products/maker.h"
#include "products/options.h"

namespace lrit {

namespace {

void Print(bool, const std::string& line) {
  // Through the status line's notes, which keep the line on a terminal intact.
  StatusNote(std::string(PROGRAM_NAME) + ": " + line);
}

// A name that IsProductsOption accepts is found here too, since both walk the same table; any
// other gives -1.
int Index(const std::string& name) {
  for (const option& o : products::ProductLongOptions(0)) {
    if (name == std::string("--") + o.name) return o.val;
  }
  return -1;
}

}  // namespace

// `takes_value` is set only on a match, and an optional argument counts as none.
bool IsProductsOption(const std::string& name, bool& takes_value) {
  for (const option& o : products::ProductLongOptions(0)) {
    if (name == std::string("--") + o.name) {
      takes_value = o.has_arg == required_argument;
      return true;
    }
  }
  return false;
}

Status StartCaptureProducts(const product_arguments& arguments,
                            std::unique_ptr<ProductsConsumer>& products, std::string& print_config) {
  products::product_options options;
  for (const auto& [name, value] : arguments) {
    if (Status s = products::TakeProductOption(Index(name), 0, value.c_str(), options); !s.ok()) return s;
  }
  products::products_config config;
  if (Status s = products::ResolveProductConfig(options, config); !s.ok()) return s;
  // Comes before the folder is made, so that printing the settings leaves `products` unset.
  if (options.print_config) {
    print_config = products::ConfigText(config);
    return Status();
  }
  if (options.dir.empty()) return Status();
  // The layout was checked with the settings.
  if (const Status made = CreateOutputDirectory(options.dir); !made.ok()) {
    return Status::Failed("cannot create the products directory '" + options.dir + "': " + made.why());
  }
  products = std::make_unique<products::ProductOutput>(config, options.dir, Print);
  return Status();
}

}  // namespace lrit
