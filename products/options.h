// The products' command-line options, the same in every program that makes products
// (lrit-decode, lrit-capture, lrit-products): the folder, the settings file, the printed
// defaults, and one option for each setting of products_config.
#pragma once

#include <getopt.h>

#include <string>
#include <utility>
#include <vector>

#include "common/status.h"
#include "products/config.h"

namespace lrit::products {

// What a command line says about products.
struct product_options {
  std::string dir;            // --products DIR; empty: no products
  std::string config_file;    // --products-config FILE; empty: none
  bool print_config = false;  // --print-config
  // The settings given one by one (option index, value), in the order given: they win
  // over the settings file.
  std::vector<std::pair<int, std::string>> settings;
};

// The long options for a program's getopt_long table, their `val` from `first_value` up
// (the program adds its own and the terminating entry).
std::vector<option> ProductLongOptions(int first_value);
// Whether getopt's `c` is one of them.
bool IsProductOption(int c, int first_value);
// Takes one (c as getopt_long returned it, `value` its argument or null). Fails, saying
// what is wrong, for a value the setting cannot take.
Status TakeProductOption(int c, int first_value, const char* value, product_options& options);

// The settings: the defaults, then the settings file, then the options one by one. Fails
// for settings given without --products (or --print-config): they would do nothing.
Status ResolveProductConfig(const product_options& options, products_config& config);

// The options' lines for a program's --help.
std::string ProductOptionsHelp();

}  // namespace lrit::products
