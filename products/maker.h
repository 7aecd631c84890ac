// Products: the finished LRIT files of a run (or of a folder) as a station owner looks at
// them, laid out by satellite, region, channel and UTC time (products_config::layout,
// other_layout for files that are not images). Segmented images are put together by
// image/'s assembler: written once complete, as partial when their segments stop coming
// (segment_timeout_seconds of stream time) and at the end, and again when late segments
// complete them. Beside each image its enhanced picture, a thumbnail (<stem>.thumb.jpg)
// and a sidecar JSON of the same stem that says what it is, where its time came from and
// what is missing. Every product written is told to the listeners (AddListener), one
// event each.
//
//   ProductMaker products(config, "station-products", report);
//   products.Add("out/OR_ABI-..._008.lrit", received_ms);   // each finished file
//   ...
//   products.Finish();                                     // at the end of the input
//
// Every file is written under a temporary name and moved to its name once whole
// (common/temporary.h). A file already at a product's name is replaced only when it is
// this product's own earlier writing, in this run or an earlier one (for an image: the
// sidecar beside it names the same image; for another file: it holds the same bytes);
// anything else there is never replaced, and the product takes a free name beside it.
//
// An image whose sidecar is already in the folder (an earlier run wrote it, partial or
// whole) takes the segments that sidecar lists along with the ones that come now, when
// their files are still there and in a folder this maker reads (AllowSources, and the
// folder of each file given to Add): one fuller picture, not a second half picture.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/file_event.h"
#include "image/image.h"
#include "products/config.h"
#include "products/handlers.h"
#include "products/identify.h"
#include "report/product_figures.h"

namespace lrit::products {

using product_counts = product_figures;

// Receives the report lines: `problem` lines belong on stderr, the others on stdout.
using product_report = std::function<void(bool problem, const std::string& line)>;

class ProductMaker {
 public:
  // `dir` must exist.
  ProductMaker(products_config config, std::string dir, product_report report);
  ~ProductMaker();
  ProductMaker(const ProductMaker&) = delete;
  ProductMaker& operator=(const ProductMaker&) = delete;

  // One finished LRIT file; `received_ms` (since 1970) is when it was received, the
  // product's time when no header gives one.
  void Add(const std::string& path, int64_t received_ms);
  // At the end of the input: every image still missing segments, written as partial.
  void Finish();
  // From any thread.
  product_counts Counts() const;
  // The source files that earlier products' sidecars list may be read from `dir` and the
  // folders below it (the folders a run was given); besides these, only the files lying
  // directly in the folder of a file given to Add are.
  void AllowSources(const std::string& dir);
  // Every product written from now on is told to `consumer` (on the thread that calls
  // Add and Finish).
  void AddListener(ProductEventConsumer& consumer) { listeners_.push_back(&consumer); }
  // The minute of max_products_per_minute is of the received clock (the `received_ms`
  // given to Add): the sender cannot move it. Files already on disk (an archive, maybe
  // copied without its modification times) are bounded by the headers' times instead,
  // those that have one.
  void BoundByHeaderTimes() { header_clock_ = true; }

 private:
  class Images;
  class Host;
  bool Wanted(const product_identity& id);
  void Count(std::atomic<uint64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }
  // Where a product of `owner` (the image or file it is made from) goes: the layout's
  // path, or a free name beside it when a file that is not this owner's is there. Creates
  // its folders; empty (reported) when they cannot be made.
  // `earlier(stem, path)` tells whether the file at `path` (a product's file at `stem`
  // that this maker did not write in this run) is this product's own earlier writing,
  // which is replaced; `*replaced` then says that one was.
  std::string Target(const std::string& relative_stem, const std::vector<std::string>& suffixes,
                     const std::string& owner,
                     const std::function<bool(const std::string&, const std::string&)>& earlier,
                     bool* replaced);
  void Remember(const std::string& path, const std::string& owner);
  void PlaceOther(const header_area& area, product_identity id, const std::string& path);
  // Before a segment of an image the assembler does not hold: the segments its earlier
  // sidecar lists (this run's or an earlier one's), given to the assembler.
  void Resume(const header_area& area, const product_identity& id, const std::string& path,
              double now);
  bool MayRead(const std::string& path) const;
  // An image of fewer pixels than min_image_pixels, left out: counted once per image,
  // told once per run.
  void LeftOutSmall(const std::string& image_name, int width, int height);
  // Whether one more product fits in this minute's max_products_per_minute (counting it);
  // false: `what` is left out, counted, and told once a minute.
  bool Room(const std::string& what);
  void Post(const product_event& event) {
    for (ProductEventConsumer* listener : listeners_) listener->OnProductEvent(event);
  }

  products_config config_;
  std::string dir_;
  product_report report_;
  std::vector<ProductEventConsumer*> listeners_;
  std::unique_ptr<Host> host_;
  std::unique_ptr<Handlers> handlers_;  // none: the default products
  std::unique_ptr<Images> images_;
  ImageAssembler assembler_;
  int64_t stream_ms_ = INT64_MIN;  // the latest header time seen: the stream's clock
  uint64_t assembler_failures_ = 0;
  // Paths this maker wrote and whose product they hold, the latest few.
  std::map<std::string, std::string> ours_;
  std::deque<std::string> ours_order_;
  std::set<std::string> filtered_;  // images left out, so that each counts once
  std::deque<std::string> filtered_order_;
  std::set<std::string> small_;  // images left out as too small, so that each counts once
  std::deque<std::string> small_order_;
  // The bound on products a minute: the latest received time given to Add, and the
  // minute counted from the first product in it.
  int64_t received_clock_ = INT64_MIN;
  bool header_clock_ = false;
  int64_t window_start_ = INT64_MIN;
  uint64_t window_products_ = 0;
  bool window_told_ = false;
  std::vector<std::string> source_trees_;    // AllowSources, made absolute
  std::set<std::string> source_folders_;     // the folders of the files given, absolute

  std::atomic<uint64_t> written_{0}, partial_{0}, rewritten_{0}, filtered_count_{0}, failed_{0},
      skipped_{0}, left_small_{0}, left_rate_{0}, left_members_{0}, left_pairs_{0};
};

// The products of a running decoder: a consumer of file output's events.
class ProductOutput : public ProductsConsumer {
 public:
  ProductOutput(products_config config, std::string dir, product_report report)
      : maker_(std::move(config), std::move(dir), std::move(report)) {}
  void OnFileEvent(const file_event& event) override;
  void AddProductConsumer(ProductEventConsumer& consumer) override { maker_.AddListener(consumer); }
  bool Finish() override;
  product_counts Figures() const override { return maker_.Counts(); }
  // For files given directly (lrit-products), on the caller's thread.
  ProductMaker& maker() { return maker_; }

 private:
  ProductMaker maker_;
};

// Creates `dir` and the products' consumer; null, with a message through `report`, when
// the folder cannot be made or the layout is wrong.
std::unique_ptr<ProductOutput> StartProducts(const products_config& config, const std::string& dir,
                                             product_report report);

}  // namespace lrit::products
