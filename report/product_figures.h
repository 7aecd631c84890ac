// What a run's products came to: counted by the products' consumer, told by the summary,
// --stats and the status of every program that makes products; and the event each product
// posts as it is written, which the dashboard keeps its latest products from.
#pragma once

#include <cstdint>
#include <string>

#include "common/file_event.h"

namespace lrit {

struct product_figures {
  uint64_t written = 0;    // products written, partial and re-written ones included
  uint64_t partial = 0;    // of them, images with segments missing
  uint64_t rewritten = 0;  // of them, written again when late segments came
  uint64_t filtered = 0;   // left out by the filters
  uint64_t failed = 0;     // files that could not be read, products not written
  uint64_t skipped = 0;    // images that cannot be made here (encrypted, unsupported)
  // Left out by the bounds: images too small to show anything, products over the bound a
  // minute, zip members over the bound a zip.
  uint64_t left_out = 0;
};

// One product written, or written again (late segments, a re-run): everything a consumer
// needs to show it without looking at the folder. Paths are relative to the products
// folder, '/'-separated, already made safe.
struct product_event {
  std::string satellite, region, channel;  // lower case, as the layout names them
  std::string kind;       // "image", "animation", "text", "emwin", "nws", "dcs", "other"
  std::string handler;    // the handler whose picture it is; empty: the default products
  std::string path;       // the product's main file
  std::string enhanced;   // the enhanced picture beside it; empty: none
  std::string thumbnail;  // a small picture for a listing; empty: none
  std::string sidecar;    // the JSON beside it; empty: none
  int64_t time_ms = 0;    // the product's time, ms since 1970 (UTC)
  bool complete = true;   // false: an image with segments missing
  bool rewritten = false; // the same product written before in this run or an earlier one
};

// Takes product events, on the products' own thread, one at a time, in the order the
// products were written: it must be quick (copy and return).
class ProductEventConsumer {
 public:
  virtual ~ProductEventConsumer() = default;
  virtual void OnProductEvent(const product_event& event) = 0;
};

// The products' consumer as the programs hold it, whether or not products were built.
class ProductsConsumer : public FileConsumer {
 public:
  // Every product event goes to `consumer` from now on; it must outlive this one's last
  // event (Finish). Called before the first file event.
  virtual void AddProductConsumer(ProductEventConsumer& consumer) = 0;
  // At the end of the run, after every event was delivered: writes every image still
  // waiting for segments, as partial. Returns false when a product could not be made.
  virtual bool Finish() = 0;
  // So far; from any thread.
  virtual product_figures Figures() const = 0;
};

}  // namespace lrit
