#include "geo/crop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace lrit::geo {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::string Describe(const lon_lat_box& box) {
  char text[160];
  std::snprintf(text, sizeof text, "lon [%g, %g], lat [%g, %g]", box.west, box.east, box.south,
                box.north);
  return text;
}

}  // namespace

std::optional<pixel_window> CropWindow(const Navigation& navigation, int columns, int lines,
                                       const lon_lat_box& box, std::string& why) {
  auto lon_ok = [](double v) { return std::isfinite(v) && v >= -180 && v <= 360; };
  if (!(box.south >= -90 && box.north <= 90 && box.south < box.north) || !lon_ok(box.west) ||
      !lon_ok(box.east) || box.west == box.east || columns <= 0 || lines <= 0) {
    why = "the crop box " + Describe(box) +
          " is out of range (latitudes within [-90, 90] from south to north, longitudes "
          "within [-180, 360], west and east apart)";
    return std::nullopt;
  }
  double east = box.east;
  while (east < box.west) east += 360;
  const double width = std::min(east - box.west, 360.0);
  const double height = box.north - box.south;

  std::vector<double> a, b;
  // The outline every twentieth of a degree (some 2.8 km: under two pixels of a 2 km
  // image), and a grid of 64 x 64 points inside.
  const int along = static_cast<int>(std::ceil(std::max(width, height) * 20)) + 1;
  for (int i = 0; i <= along; ++i) {
    const double t = static_cast<double>(i) / along;
    const double lon = box.west + t * width, lat = box.south + t * height;
    a.insert(a.end(), {lon, lon, box.west, box.west + width});
    b.insert(b.end(), {box.south, box.north, lat, lat});
  }
  constexpr int kInside = 64;
  for (int i = 1; i < kInside; ++i) {
    for (int j = 1; j < kInside; ++j) {
      a.push_back(box.west + width * i / kInside);
      b.push_back(box.south + height * j / kInside);
    }
  }
  // The limb: where the box runs over the disc's edge, the edge bounds the window.
  std::vector<double> limb_c, limb_l;
  const auto [first_line, last_line] = navigation.DiscLines();
  constexpr int kLimb = 7200;
  const double centre_line = (first_line + last_line) / 2,
               half_lines = (last_line - first_line) / 2;
  for (int i = 0; i < kLimb; ++i) {
    // A hundredth of a pixel inside the edge, so that the inverse projection finds the
    // Earth there.
    const double line = centre_line + (half_lines - 0.01) * std::sin(2 * kPi * i / kLimb);
    const auto [c0, c1] = navigation.DiscColumns(line);
    if (c0 > c1) continue;
    const double mid = (c0 + c1) / 2, half = std::max(0.0, (c1 - c0) / 2 - 0.01);
    limb_c.insert(limb_c.end(), {mid - half, mid + half});
    limb_l.insert(limb_l.end(), {line, line});
  }
  std::vector<double> limb_lon = limb_c, limb_lat = limb_l;
  navigation.ToLonLats(limb_lon, limb_lat);

  navigation.ToPixels(a, b);
  double c_lo = INFINITY, c_hi = -INFINITY, l_lo = INFINITY, l_hi = -INFINITY;
  auto take = [&](double c, double l) {
    // Only pixels of the image count: a box partly outside the image is cut at its edge.
    if (!(c > -0.5 && c < columns - 0.5 && l > -0.5 && l < lines - 0.5)) return;
    c_lo = std::min(c_lo, c);
    c_hi = std::max(c_hi, c);
    l_lo = std::min(l_lo, l);
    l_hi = std::max(l_hi, l);
  };
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::isfinite(a[i])) take(a[i], b[i]);
  }
  for (size_t i = 0; i < limb_lon.size(); ++i) {
    if (!std::isfinite(limb_lon[i])) continue;
    double lon = limb_lon[i];
    while (lon < box.west) lon += 360;
    while (lon >= box.west + 360) lon -= 360;
    if (lon <= box.west + width && limb_lat[i] >= box.south && limb_lat[i] <= box.north) {
      take(limb_c[i], limb_l[i]);
    }
  }
  if (!(c_lo <= c_hi)) {
    why = "the crop box " + Describe(box) + " is off the Earth's disc as this image sees it";
    return std::nullopt;
  }
  // Pixel c covers [c - 0.5, c + 0.5).
  const int col0 = std::clamp(static_cast<int>(std::floor(c_lo + 0.5)), 0, columns - 1);
  const int col1 = std::clamp(static_cast<int>(std::floor(c_hi + 0.5)), 0, columns - 1);
  const int line0 = std::clamp(static_cast<int>(std::floor(l_lo + 0.5)), 0, lines - 1);
  const int line1 = std::clamp(static_cast<int>(std::floor(l_hi + 0.5)), 0, lines - 1);
  return pixel_window{col0, line0, col1 - col0 + 1, line1 - line0 + 1};
}

}  // namespace lrit::geo
