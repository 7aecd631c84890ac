/*
 * Checks the layout, makes the folder and builds the products' consumer, returning a failed status
 * at the first step that fails.
 */
#include "common/output_directory.h"
#include "products/layout.h"
#include "products/maker.h"
#include "run/parts.h"

namespace lrit {

Result<std::unique_ptr<ProductsConsumer>> StartProducts(const products::products_config& config,
                                                        const std::string& dir, bool recorded,
                                                        const run_message& message) {
  // Comes before the folder is made, so that a rejected layout leaves no new directory behind.
  if (const Status layout = products::CheckLayout(config.layout); !layout.ok()) return layout;
  if (const Status made = CreateOutputDirectory(dir); !made.ok())
    return Status::Failed("cannot create the products directory '" + dir + "': " + made.why());
  // Every line on standard error, with the program's other lines about its files.
  auto products = std::make_unique<products::ProductOutput>(
      config, dir, [message](bool, const std::string& line) { message(line); });
  // Set before the caller gets the consumer, so no file event has reached it yet.
  if (recorded) products->maker().BoundByHeaderTimes();
  return std::unique_ptr<ProductsConsumer>(std::move(products));
}

}  // namespace lrit
