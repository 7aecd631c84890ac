// What a station owner can set about products: where they go and how they are named, which
// files become products, how images are written and enhanced. Read from a TOML file
// (`--products-config`), every setting also on the command line; `--print-config` writes
// the defaults in the same form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/status.h"

namespace lrit::products {

// One stop of a colour gradient: at `value` (in the calibrated unit, e.g. kelvin) the
// colour is (r, g, b); between stops the colour is interpolated linearly, outside them it
// is the nearest stop's.
struct gradient_stop {
  double value = 0;
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const gradient_stop&) const = default;
};

// A box in degrees that a handler's picture is cut to (through the image's navigation):
// longitudes west negative, each range rising.
struct crop_box {
  double lon_min = 0, lon_max = 0, lat_min = 0, lat_max = 0;
  bool operator==(const crop_box&) const = default;
};

// Lines drawn over a handler's picture: coastlines, borders and a latitude/longitude grid
// (grid_degrees apart; 0 none), in one colour, `width` output pixels wide.
struct overlay_settings {
  bool coastlines = false;
  bool borders = false;
  double grid_degrees = 0;
  uint8_t r = 0xff, g = 0xff, b = 0x00;
  double width = 1;
  bool operator==(const overlay_settings&) const = default;
};

// One point of a visible tone curve: albedo `in` (a fraction, 0..1) shown at brightness
// `out` (0 black .. 1 white).
struct tone_point {
  double in = 0, out = 0;
  bool operator==(const tone_point&) const = default;
};

// A loop of a handler's last pictures, an animated GIF rewritten as each picture comes.
struct animation_settings {
  int frames = 0;                      // pictures in the loop; 0: no animation
  int64_t max_bytes = 8 << 20;         // the GIF at most this large: frames shrink to fit
  int max_size = 512;                  // pixels of a frame's longer side at most
  double frame_seconds = 0.5;          // how long each frame shows
  // Where the loop goes (without the extension, ".gif" is added); fields as name_template.
  std::string name_template = "{satellite}/{region}/{channel}/{handler}";
  bool operator==(const animation_settings&) const = default;
};

// A handler: which images it takes and the picture it makes of each. Several handlers
// over the same image make several pictures of it.
struct handler_config {
  std::string name;  // unique; names the handler in messages and sidecars ({handler})
  // Inputs; an empty list takes every image. Names as products name them ("goes16", "fd",
  // "ch14"), product ids as in the NOAA header.
  std::vector<std::string> satellites, regions, channels;
  std::vector<int> product_ids;
  // "grey": the counts as grey; "curve": a visible image through a tone curve over its
  // albedo; "gradient": colour by calibrated value (kelvin, albedo); "false-colour": a
  // visible and an infrared image of the same time together (see handlers.h).
  std::string output = "grey";
  std::string format = "png";  // "png" or "jpeg"
  int downscale = 1;
  // Where the picture goes below the products folder, without its extension. Fields as
  // in `layout`, and {region:long}, {time:STRFTIME}, {awips}, {handler}, each with
  // |lower or |upper after it.
  std::string name_template = "{satellite}/{region}/{channel}/{date}/{filename}_{handler}";
  // gradient: the stops (kelvin for infrared, albedo 0..1 for visible), or a built-in
  // one by name ("fire", "water-vapour", "cloud-tops", "infrared"); both empty: the
  // built-in one of the channel.
  std::vector<gradient_stop> gradient;
  std::string gradient_name;
  std::string interpolation = "rgb";  // between stops: "rgb" or "hsv"
  // curve: points (rising in albedo), or without points albedo^gamma, white at albedo
  // `white`.
  std::vector<tone_point> curve;
  double gamma = 0.5;
  double white = 1.0;
  // false-colour: how long (seconds of the images' own times) the first image of a pair
  // waits for the other, and how many pairs wait at most: past either it is left out.
  double pair_seconds = 600;
  int max_pending = 2;
  bool has_crop = false;
  crop_box crop;
  bool has_overlay = false;
  overlay_settings overlay;
  animation_settings animate;
  bool operator==(const handler_config&) const = default;
};

struct products_config {
  // Where a product goes below the products folder, and its name. Fields:
  //   {satellite} {region} {channel}  lower case ("goes16", "fd", "ch14")
  //   {SATELLITE} {REGION} {CHANNEL}  upper case ("GOES16", "FD", "CH14")
  //   {date} "2019-03-01"   {stamp} "20190301T190031Z"   {time} "190031"
  //   {year} {month} {day} {hour} {minute} {second}
  //   {ext} the file's extension ("png", "jpg", "txt", ...)
  //   {filename} the file's own name without its extension: a text's annotation, an
  //              unpacked zip member's name, an image's name without its segment number
  std::string layout =
      "{satellite}/{region}/{channel}/{date}/{SATELLITE}_{REGION}_{CHANNEL}_{stamp}.{ext}";
  // The same for files other than images (text, EMWIN, NWS pictures, DCS, other files):
  // they keep the name they came with, the time in the folder.
  std::string other_layout = "{satellite}/{region}/{channel}/{date}/{filename}.{ext}";

  // Images.
  std::string image_format = "png";  // "png" or "jpeg"
  int jpeg_quality = 90;             // 1-100
  int downscale = 1;                 // 1 full resolution, 2 half, ...
  double segment_timeout_seconds = 300;  // stream time without a new segment: write partial

  // Enhancement by calibrated units.
  bool enhance = true;                      // colour infrared/water vapour, stretch visible
  std::vector<gradient_stop> ir_gradient;   // empty: the built-in default
  std::vector<gradient_stop> wv_gradient;   // empty: the built-in default
  double stretch_low_percent = 0.5;         // visible contrast stretch: the darkest and
  double stretch_high_percent = 99.5;       // brightest counts mapped to black and white
  // Visible images: black at zero albedo, white at stretch_high_percent of the Earth's
  // disc, the calibrated albedo (the count without a table) raised to this power between:
  // 0.5 a square root; 1 the plain linear stretch between the two percentiles instead.
  double visible_gamma = 0.5;

  // Files other than images.
  bool emwin_text = false;  // EMWIN text floods the folder: off unless asked for

  // Bounds on what a stream can make land in the folder, each far above a real downlink:
  // a sender that floods it with tiny images or zips of many members gets this much, and
  // what is left out is counted and told.
  int min_image_pixels = 16;          // a picture of fewer pixels shows nothing: left out
  int max_products_per_minute = 600;  // see ProductMaker::BoundByHeaderTimes; 0: no bound
  int max_zip_members = 100;          // members unpacked from one zip; 0: no bound

  // Filters: empty means everything. Matched against the lower-case names above and the
  // NOAA product id.
  std::vector<std::string> satellites;
  std::vector<std::string> regions;
  std::vector<std::string> channels;
  std::vector<int> product_ids;

  // Handlers ([[handler]] tables). None: each image makes its grey picture and its
  // enhanced one (the settings above); with handlers, each image makes what the handlers
  // that take it make, and nothing else.
  std::vector<handler_config> handlers;

  bool operator==(const products_config&) const = default;
};

// Reads a TOML config file over `config` (settings it does not name keep their values).
// Unknown keys and wrong types fail, naming the key and the line.
Status LoadConfig(const std::string& path, products_config& config);
// The settings as TOML that LoadConfig reads back to the same values.
std::string ConfigText(const products_config& config);

}  // namespace lrit::products
