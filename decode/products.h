// --products DIR: what a station owner looks at, made while the run goes on (products/):
// a consumer of file output's events on a thread of its own, so that a large image never
// holds up reading.
#pragma once

#include <memory>
#include <string>

#include "common/file_event.h"
#include "products/config.h"
#include "report/summary.h"

namespace lrit {

// Creates `dir` (with its parents). Null, with a message, when it cannot be made or this
// build cannot write products.
std::unique_ptr<ProductsConsumer> StartProducts(const std::string& dir,
                                              const products::products_config& config);

}  // namespace lrit
