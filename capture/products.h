// lrit-capture --products DIR: what a station owner looks at, made from the files as they
// complete (products/), on a thread of its own behind file output's events. In a build
// without products (the Windows build, or no libspng) the options say so.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/file_event.h"
#include "common/status.h"
#include "report/summary.h"

namespace lrit {

// The products' options as given on the command line: (name with its "--", value).
using product_arguments = std::vector<std::pair<std::string, std::string>>;

// Whether `name` (with its "--") is one of the products' options, and whether it takes a
// value.
bool IsProductsOption(const std::string& name, bool& takes_value);

// What the products' options ask for: `products` null without --products; `print_config`
// the settings to print (and end) with --print-config. Fails, saying why, for a wrong
// value, a settings file that cannot be read or a folder that cannot be made.
Status StartCaptureProducts(const product_arguments& arguments,
                            std::unique_ptr<ProductsConsumer>& products, std::string& print_config);

}  // namespace lrit
