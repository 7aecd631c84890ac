// Map lines and a latitude/longitude grid drawn over an image, projected once through the
// image's navigation and drawn band by band: an image arrives in segments of a few hundred
// lines, and drawing a band of the full image's lines touches only that band's rows, so
// a picture with an overlay needs no more memory than one without, less the overlay's own
// (the projected points, bucketed by line: a few megabytes for a full disk).
//
// Lines are drawn anti-aliased: a pixel whose centre lies at distance d from a segment
// is covered by min(1, max(0, width / 2 + 0.5 - d)) of the line's colour (the most any
// segment of the layer covers it, so joints are not drawn twice), and only where the
// pixel sees the Earth: the lines stop at the disc's edge.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "geo/map.h"
#include "geo/navigation.h"

namespace lrit::geo {

struct rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const rgb&) const = default;
};

// "#rrggbb" (or "rrggbb"), hexadecimal in either case; nothing for anything else.
std::optional<rgb> ParseColour(std::string_view text);

struct line_style {
  rgb colour{255, 255, 0};
  double width = 1;  // pixels, at least 0.5 and at most 16
};

class Overlay {
 public:
  // The overlay of an image of `columns` x `lines` pixels (the full image) navigated by
  // `navigation`, which must outlive the calls that add lines.
  Overlay(const Navigation& navigation, int columns, int lines);

  // Each call adds a layer, drawn over the ones added before it in its own style.
  // The lines of `map` of the layers in `which` (all of them when empty).
  void AddMap(const MapLines& map, const line_style& style, std::span<const map_layer> which = {});
  // Meridians and parallels every `step_deg` degrees (0.5 to 90; other values add nothing
  // and return false), from longitude 0 and the equator.
  bool AddGrid(double step_deg, const line_style& style);

  // Draws the overlay's pixels of the full image's lines [first_line, first_line + count)
  // into `rows`: `count` rows of 8-bit RGB, row i (image line first_line + i) starting at
  // rows[i * stride], `columns` pixels each (stride >= 3 * columns). Lines outside the
  // image are left alone. Drawing the image in bands of any height gives the same pixels
  // as drawing it at once.
  void Draw(int first_line, int count, std::span<uint8_t> rows, size_t stride) const;
  // The same for a window of the image's columns [column0, column0 + width) (a crop):
  // each row holds those `width` pixels (stride >= 3 * width), and gets the pixels the
  // whole row would get there.
  void Draw(int first_line, int count, std::span<uint8_t> rows, size_t stride, int column0,
            int width) const;

  int columns() const { return columns_; }
  int lines() const { return lines_; }
  // The segments held, over all layers, and the bytes they take.
  size_t segments() const;
  size_t bytes() const;

 private:
  static constexpr int kBucketLines = 16;
  struct layer {
    line_style style;
    std::vector<float> xy;               // column, line pairs; a NaN pair ends a line
    std::vector<uint32_t> bucket_start;  // per bucket of kBucketLines lines, into `segment`
    std::vector<uint32_t> segment;       // a segment's first point
  };
  void AddPolyline(layer& l, std::vector<double>& lon, std::vector<double>& lat) const;
  void Bucket(layer& l) const;

  const Navigation* navigation_;
  int columns_, lines_;
  std::vector<std::pair<float, float>> disc_;  // per line, the columns that see the Earth
  std::vector<layer> layers_;
};

}  // namespace lrit::geo
