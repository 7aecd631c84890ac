// What a run's products came to: counted by the products' consumer, told by the summary,
// --stats and the status of every program that makes products.
#pragma once

#include <cstdint>

namespace lrit {

struct product_figures {
  uint64_t written = 0;    // products written, partial and re-written ones included
  uint64_t partial = 0;    // of them, images with segments missing
  uint64_t rewritten = 0;  // of them, written again when late segments came
  uint64_t filtered = 0;   // left out by the filters
  uint64_t failed = 0;     // files that could not be read, products not written
  uint64_t skipped = 0;    // images that cannot be made here (encrypted, unsupported)
};

}  // namespace lrit
