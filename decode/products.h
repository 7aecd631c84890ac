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

class ProductsOutput : public FileConsumer {
 public:
  // At the end of the run, after every event was delivered: writes every image still
  // waiting for segments, as partial. Returns false when a product could not be made.
  virtual bool Finish() = 0;
  // So far; from any thread.
  virtual product_figures Figures() const = 0;
};

// Creates `dir` (with its parents). Null, with a message, when it cannot be made or this
// build cannot write products.
std::unique_ptr<ProductsOutput> StartProducts(const std::string& dir,
                                              const products::products_config& config);

}  // namespace lrit
