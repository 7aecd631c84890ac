// Where a product goes below the products folder: the layout template of products_config
// filled in from the product's identity.
#pragma once

#include <string>

#include "common/status.h"
#include "products/identify.h"

namespace lrit::products {

// Checks a layout template: every "{field}" one that ExpandLayout knows, braces paired,
// and a name left at the end. Says what is wrong.
Status CheckLayout(const std::string& layout);

// The template filled in, as a path relative to the products folder ('/'-separated). Each
// part goes through SafeFileName, and empty parts, "." and ".." are left out, so that no
// header and no template leads outside the folder.
std::string ExpandLayout(const std::string& layout, const product_identity& id,
                         const std::string& ext);

}  // namespace lrit::products
