// Crops by latitude and longitude: a box in degrees becomes the window of the full image's
// pixels that shows it, through the image's navigation.
#pragma once

#include <optional>
#include <string>

#include "geo/navigation.h"

namespace lrit::geo {

// Longitudes [west, east] and latitudes [south, north], in degrees. A box whose east is
// less than its west crosses the antimeridian (west 170, east -170 spans 20 degrees).
struct lon_lat_box {
  double west = 0, east = 0, south = 0, north = 0;
};

// Part of the full image: columns [column0, column0 + columns), lines [line0, line0 + lines).
struct pixel_window {
  int column0 = 0, line0 = 0, columns = 0, lines = 0;
  bool operator==(const pixel_window&) const = default;
};

// The smallest window of an image of `columns` x `lines` pixels that holds every pixel of
// the box the satellite sees: the box's outline, a grid over its inside and the part of
// the Earth's limb inside it projected, their bounds taken outwards to whole pixels and
// clamped to the image. Nothing, with the reason in `why`, for a box out of range
// (latitudes outside [-90, 90] or south >= north, longitudes outside [-180, 360] or west
// equal to east) or one that no pixel of the image sees (wholly behind the Earth, or on
// the disc but outside the image).
std::optional<pixel_window> CropWindow(const Navigation& navigation, int columns, int lines,
                                       const lon_lat_box& box, std::string& why);

}  // namespace lrit::geo
