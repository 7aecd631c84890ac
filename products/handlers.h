// Handlers ([[handler]] in the products settings): each takes the images its inputs name
// and makes one picture of each, by its output:
//   grey          the counts as grey (downscaled by block averages, as the default picture)
//   curve         a visible image through a tone curve over its albedo (points, or a gamma)
//   gradient      colour by calibrated value on a gradient (kelvin for infrared, albedo
//                 0..1 for visible), mixed in RGB or HSV between stops; a built-in one by
//                 channel unless the handler gives its own
//   false-colour  a visible and an infrared image of the same time (GOES-R ABI 2 with 13
//                 or 14, GK-2A vi006 with ir105), the "sandwich": each pixel the visible
//                 brightness (through the curve) times the infrared colour (the
//                 "sandwich" gradient: white where warm, so that cold cloud tops are
//                 coloured and the rest is the visible picture)
// Each picture is named by the handler's name template, has a sidecar JSON (<stem>.json)
// that says what it was made of, is told as a product event, and with `animate` becomes
// the newest frame of the handler's loop (animation.h).
//
// A false colour's first image waits, reduced to at most kMaxPlanePixels (one byte a
// pixel), until the other of the same time (within kPairSlackMs) comes: at most
// max_pending images wait per handler, each at most pair_seconds of the images' own time;
// one past either bound is let go, counted as left out and told. The pair is resampled
// to the smaller of the two (ABI 2 is four times ABI 14's resolution each way), by the
// average of the larger one's pixels.
//
// A handler with a crop or an overlay has its picture cut and drawn on by the geo stage
// (geo_stage.h); without one (a build without the geo library), that handler makes no
// picture: it is told once per handler and each image it would take counts as skipped,
// while the other handlers go on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "headers/calibration.h"
#include "image/image.h"
#include "products/config.h"
#include "products/enhance.h"
#include "products/geo_stage.h"
#include "products/identify.h"
#include "report/product_figures.h"

namespace lrit::products {

constexpr uint64_t kMaxPlanePixels = 2048 * 2048;
constexpr int64_t kPairSlackMs = 30000;

// What handlers need of the maker that runs them.
class HandlerHost {
 public:
  virtual ~HandlerHost() = default;
  virtual const std::string& Dir() const = 0;
  // A free stem for a product of `owner` (see ProductMaker::Target); empty when none.
  virtual std::string Place(const std::string& relative_stem, const std::vector<std::string>& suffixes,
                            const std::string& owner,
                            const std::function<bool(const std::string&, const std::string&)>& earlier,
                            bool* replaced) = 0;
  // Whether one more product fits in this minute's bound.
  virtual bool Room(const std::string& what) = 0;
  // A product written: its files (relative to Dir) remembered as `owner`'s, counted, told.
  virtual void Written(const product_event& event, const std::vector<std::string>& files,
                       const std::string& owner) = 0;
  virtual void Report(bool problem, const std::string& line) = 0;
  virtual void LeftOut() = 0;
  virtual void Skipped() = 0;
  virtual void Failed() = 0;
};

// The image as the maker read it, at the start of its picture.
struct handler_image {
  const image_description* image = nullptr;
  const header_area* area = nullptr;
  product_identity id;
  calibration cal;
  disc_navigation nav;  // image-wide; not usable: no pixel is taken for space
  image_geometry geometry;
};

class Handlers {
 public:
  Handlers(const std::vector<handler_config>& configs, HandlerHost& host, int jpeg_quality);
  ~Handlers();
  Handlers(const Handlers&) = delete;
  Handlers& operator=(const Handlers&) = delete;

  bool Any() const;
  // Which handlers take the image, and their pictures started; false when none takes it.
  bool Begin(const handler_image& image);
  // The image's next row (`width` samples). A handler whose picture fails is told and
  // counted, and goes on with the next image; the others go on with this one.
  void Row(const uint16_t* samples);
  void End(const image_description& image);
  void Abort();
  // The images' own clock (ms since 1970): false colours waiting past pair_seconds are let
  // go, counted as left out.
  void Expire(int64_t stream_ms);
  // At the end of the input: every false colour still waiting is let go.
  void Finish();

 private:
  struct Plane;
  struct State;
  class Writer;
  class Output;
  // A false colour's image done: paired with the waiting one of the same time, or waits.
  void Pair(State& state, Plane&& plane);
  Status Combine(State& state, const Plane& visible, const Plane& infrared);
  void LetGo(State& state, size_t index, const std::string& why);
  HandlerHost& host_;
  int jpeg_quality_;
  std::vector<std::unique_ptr<State>> states_;
  std::vector<std::unique_ptr<Output>> outputs_;  // of the image at hand
  int line_ = 0;
  handler_image current_;
};

}  // namespace lrit::products
