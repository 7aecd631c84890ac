// What a run's products came to: counted by the products' consumer, told by the summary,
// --stats and the status of every program that makes products.
#pragma once

#include <cstdint>

#include "common/file_event.h"

namespace lrit {

struct product_figures {
  uint64_t written = 0;    // products written, partial and re-written ones included
  uint64_t partial = 0;    // of them, images with segments missing
  uint64_t rewritten = 0;  // of them, written again when late segments came
  uint64_t filtered = 0;   // left out by the filters
  uint64_t failed = 0;     // files that could not be read, products not written
  uint64_t skipped = 0;    // images that cannot be made here (encrypted, unsupported)
};

// The products' consumer as the programs hold it, whether or not products were built.
class ProductsConsumer : public FileConsumer {
 public:
  // At the end of the run, after every event was delivered: writes every image still
  // waiting for segments, as partial. Returns false when a product could not be made.
  virtual bool Finish() = 0;
  // So far; from any thread.
  virtual product_figures Figures() const = 0;
};

}  // namespace lrit
