// lrit-capture's products options: --products DIR and the products' settings, read into
// the settings the run makes products with. In a build without products (the Windows
// build, or no libspng) the options say so.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/status.h"
#include "products/config.h"

namespace lrit {

// The products' options as given on the command line: (name with its "--", value).
using product_arguments = std::vector<std::pair<std::string, std::string>>;

// Whether `name` (with its "--") is one of the products' options, and whether it takes a
// value.
bool IsProductsOption(const std::string& name, bool& takes_value);

// What the products' options ask for: `dir` the folder (empty without --products),
// `config` the settings, `print_config` the settings to print (and end) with
// --print-config. Fails, saying why, for a wrong value or a settings file that cannot be
// read.
Status ResolveCaptureProducts(const product_arguments& arguments, std::string& dir,
                              products::products_config& config, std::string& print_config);

}  // namespace lrit
