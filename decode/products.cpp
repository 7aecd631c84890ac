#include "decode/products.h"

#include <cstdio>

#include "decode/program.h"
#include "products/maker.h"

namespace lrit {

namespace {

void Print(bool, const std::string& line) {
  // Every line on standard error, with the decoder's other lines about its files.
  std::fprintf(stderr, "%s: %s\n", PROGRAM_NAME, line.c_str());
}

class Products : public ProductsOutput {
 public:
  explicit Products(std::unique_ptr<products::ProductOutput> output) : output_(std::move(output)) {}
  void OnFileEvent(const file_event& event) override { output_->OnFileEvent(event); }
  bool Finish() override { return output_->Finish(); }
  product_figures Figures() const override { return output_->Counts(); }

 private:
  std::unique_ptr<products::ProductOutput> output_;
};

}  // namespace

std::unique_ptr<ProductsOutput> StartProducts(const std::string& dir,
                                              const products::products_config& config) {
  std::unique_ptr<products::ProductOutput> output = products::StartProducts(config, dir, Print);
  if (!output) return nullptr;
  return std::make_unique<Products>(std::move(output));
}

}  // namespace lrit
