// Where a handler's picture meets the map: its crop (a box of longitude and latitude made
// a window of pixels) and its overlay (coastlines, borders, a latitude/longitude grid drawn
// over its rows). The handlers' pipeline (handlers.cpp) starts a stage for each picture
// of a handler that asks for a crop or an overlay, reads the window from it, and has it
// draw on every output row before the row is written.
//
// The stage is made by the geo library (geostationary navigation from the image's
// navigation record, map data drawn by rows). In a build without it, geo_stage_none.cpp
// makes none: StartGeoStage fails, naming the handler, and that handler makes no picture
// while the others go on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/status.h"
#include "products/config.h"
#include "products/identify.h"

namespace lrit::products {

// The image navigation record (type 2; CGMS LRIT/HRIT Global Specification section
// 4.3.1.2) as the image's first segment gives it, and the picture it is of.
struct image_geometry {
  bool navigated = false;            // the image has a navigation record
  std::string projection;            // as sent, e.g. "GEOS(-137.0)"
  bool has_sub_satellite_longitude = false;
  double sub_satellite_longitude = 0;  // degrees east, from the projection's name
  int32_t cfac = 0, lfac = 0, coff = 0, loff = 0;  // as sent in that segment's record
  // GOES-R counts a segment's line offset from the segment's own first line: loff plus
  // segment_first_line is the image-wide one (GK-2A sends image-wide ones: 0 here).
  int segment_first_line = 0;
  int columns = 0, lines = 0;  // the whole image, before any downscale
  // loff counted from the image's first line.
  double ImageLoff() const { return static_cast<double>(loff) + segment_first_line; }
};

// Pixels of the full-resolution image: columns [x, x + width), lines [y, y + height).
struct pixel_window {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const pixel_window&) const = default;
};

// What a stage is started with.
struct geo_request {
  std::string handler;            // the handler's name, for messages
  std::string satellite;          // as products name it ("goes16", "gk2a"): its projection
  bool crop = false;              // cut to `box`
  crop_box box;
  bool overlay = false;           // draw `lines`
  overlay_settings lines;
  image_geometry image;
  // The first segment's header records as read; null for a false colour's stage, which
  // starts once both images are in (its `image` is the infrared one's).
  const header_area* headers = nullptr;
  int downscale = 1;                     // input pixels per output pixel, each way
};

class GeoStage {
 public:
  virtual ~GeoStage() = default;
  // The part of the image the picture shows: the crop's window, or the whole image.
  virtual pixel_window Window() const = 0;
  // Draws the overlay on output row `row` (0 is the window's first output row): `width`
  // pixels of `channels` bytes (1 grey, 3 red green blue), each standing for `downscale`
  // x `downscale` input pixels from the window's corner. Rows come in order, each once.
  virtual void DrawRow(int row, uint8_t* pixels, int width, int channels) = 0;
};

// Whether this build has the geo library (crops and overlays can be made).
bool GeoStageBuilt();

// A stage for one picture. Fails, naming the handler, when it cannot be made: the image
// has no usable navigation, the crop's box is off the disc, the map data are missing, or
// this build has no geo library.
Result<std::unique_ptr<GeoStage>> StartGeoStage(const geo_request& request);

}  // namespace lrit::products
