// What a navigation is without PROJ: the record read from the header's fields, the
// projection each satellite's images use, and the Earth's disc in the pixel grid.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

#include "geo/navigation.h"

namespace lrit::geo {
namespace {

constexpr double kDegree = 3.14159265358979323846 / 180;
constexpr double kScale = 65536.0;  // 2^16 of the scaling factors

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The square of the distance from the Earth's centre to the satellite less the equatorial
// radius squared, the square of the ratio of the radii and the distance: the constants
// of the limb.
struct limb {
  double far2, axes2, distance;
};

limb Limb(const earth_model& e) {
  const double distance = e.semi_major_m + e.height_m;
  return {distance * distance - e.semi_major_m * e.semi_major_m,
          e.semi_major_m * e.semi_major_m / (e.semi_minor_m * e.semi_minor_m), distance};
}

}  // namespace

std::optional<double> SubSatelliteLongitude(std::string_view projection_name) {
  std::string name = Lower(projection_name);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
  size_t start = name.find_first_not_of(' ');
  if (start == std::string::npos) return std::nullopt;
  name.erase(0, start);
  if (name.rfind("geos(", 0) != 0 || name.back() != ')') return std::nullopt;
  const std::string number = name.substr(5, name.size() - 6);
  if (number.empty()) return std::nullopt;
  char* end = nullptr;
  const double longitude = std::strtod(number.c_str(), &end);
  while (end && *end == ' ') ++end;
  if (end == number.c_str() || *end != '\0' || !std::isfinite(longitude) || longitude < -180 ||
      longitude > 360) {
    return std::nullopt;
  }
  return longitude;
}

std::optional<navigation_record> MakeRecord(std::string_view projection_name, int32_t cfac,
                                            int32_t lfac, int32_t coff, int32_t loff,
                                            std::string& why) {
  const std::optional<double> longitude = SubSatelliteLongitude(projection_name);
  if (!longitude) {
    why = "the projection \"" + std::string(projection_name) +
          "\" is not a geostationary one of the form GEOS(longitude)";
    return std::nullopt;
  }
  if (cfac == 0 || lfac == 0) {
    why = "the navigation's column or line scaling factor is 0";
    return std::nullopt;
  }
  return navigation_record{*longitude, cfac, lfac, coff, loff};
}

projection_model ProjectionFor(std::string_view satellite) {
  const std::string name = Lower(satellite);
  if (name.rfind("goes", 0) == 0) return {sweep_axis::x, kGoesREarth};
  if (name == "gk2a" || name == "gk-2a") return {sweep_axis::y, kGk2aEarth};
  return {sweep_axis::y, kCgmsEarth};
}

pixel_range Navigation::DiscColumns(double line) const {
  const pixel_range none;
  const limb k = Limb(model_.earth);
  const double y = (line - record_.loff) * kScale / record_.lfac * kDegree;
  const double cy = std::cos(y), sy = std::sin(y);
  if (!(cy > 0)) return none;
  const double flat = cy * cy + k.axes2 * sy * sy;
  double x_max = 0;  // radians
  if (model_.sweep == sweep_axis::y) {
    // Seen when (d cos x cos y)^2 >= (cos^2 y + k sin^2 y) * far (CGMS LRIT/HRIT Global
    // Specification 4.4.3.2's inverse has a real root).
    const double bound = std::sqrt(flat * k.far2) / (k.distance * cy);
    if (!(bound <= 1)) return none;
    x_max = std::acos(bound);
  } else {
    // Seen when the fixed grid's quadratic (GOES-R Product User's Guide 4.2.8.1) has a
    // real root: d^2 cos^2 y >= (tan^2 x + cos^2 y + k sin^2 y) * far.
    const double t2 = k.distance * k.distance * cy * cy / k.far2 - flat;
    if (!(t2 >= 0)) return none;
    x_max = std::atan(std::sqrt(t2));
  }
  const double columns = x_max / kDegree * std::fabs(static_cast<double>(record_.cfac)) / kScale;
  return {record_.coff - columns, record_.coff + columns};
}

pixel_range Navigation::DiscLines() const {
  // Both sweeps see the Earth up to |y| = atan(b / sqrt(far)) at x = 0.
  const limb k = Limb(model_.earth);
  const double y_max = std::atan(model_.earth.semi_minor_m / std::sqrt(k.far2)) / kDegree;
  const double lines = y_max * std::fabs(static_cast<double>(record_.lfac)) / kScale;
  return {record_.loff - lines, record_.loff + lines};
}

}  // namespace lrit::geo
