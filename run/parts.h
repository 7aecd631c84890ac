// The parts of a run that a build may lack, each behind a file chosen in CMake: --images
// (lrit-image's libspng), --products (libspng, toml++, libzip) and --stats (nlohmann-json).
// A part not built fails at Start with what to install.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/file_event.h"
#include "common/status.h"
#include "products/config.h"
#include "report/product_figures.h"
#include "report/summary.h"

namespace lrit {

// Prints one line on standard error (without its "\n"), from any thread.
using run_message = std::function<void(const std::string&)>;

// --images DIR: the decoded image files as PNGs while the run goes on. Each completed file
// is read back from the output folder by the same assembler lrit-image uses; an image is
// written as soon as its segments are all in, and the rest at the end of the run with
// their missing rows black.
class ImageOutput : public FileConsumer {
 public:
  // At the end of the run, after every event was delivered: writes every image still
  // waiting for segments. Returns false when a file could not be read or an image not
  // written during the run.
  virtual bool Finish() = 0;
};

// Creates `dir` (with its parents) and the images' consumer, or says why not.
Result<std::unique_ptr<ImageOutput>> StartImages(const std::string& dir, const run_message& message);

// Creates `dir` (with its parents) and the products' consumer, or says why not (a layout
// that cannot be used, a folder that cannot be made, a build without products).
// `recorded`: its bound of products a minute runs on the headers' times.
Result<std::unique_ptr<ProductsConsumer>> StartProducts(const products::products_config& config,
                                                        const std::string& dir, bool recorded,
                                                        const run_message& message);

// Writes the run's figures to `path` atomically (--stats); fails in a build without JSON.
Status WriteStatsFile(const std::string& path, const input_figures& figures, bool finished);

}  // namespace lrit
