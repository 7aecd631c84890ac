// Where an image's pixels look on the Earth: the geostationary projection of an image's
// navigation record (LRIT header type 2), through PROJ's "geos" projection.
//
// The record gives the projection's name with the sub-satellite longitude ("GEOS(-75.0)")
// and the scaling factors and offsets of the CGMS LRIT/HRIT Global Specification section
// 4.4.4: a point seen at intermediate coordinates x, y (degrees from the sub-satellite
// point, y growing southwards) lies at
//   column = COFF + x * 2^-16 * CFAC,   line = LOFF + y * 2^-16 * LFAC
// (CGMS rounds these to the nearest pixel; here they stay fractional, the
// centre of pixel (c, l) being at (c, l)). Columns and lines count from 0 at the full
// image's first column and line: GOES-R gives each segment its own LOFF (the image's less
// the segment's first line), the caller makes it the image's.
//
// How x and y follow from a direction of view depends on the scanning geometry: GOES-R's
// fixed grid (GOES-R Product User's Guide, section 4.2.8) turns the instrument about the
// north-south axis for y, then sweeps x ("sweep x" in PROJ's terms); the CGMS normalised
// geostationary projection (section 4.4.3.2) sweeps y. ProjectionFor says which one and
// which Earth each satellite's images use.
//
// Built with PROJ (libproj-dev); built without it, Navigation::Make says so.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lrit::geo {

// The navigation record's values, LOFF made image-wide.
struct navigation_record {
  double sub_longitude_deg = 0;  // east positive
  int32_t cfac = 0, lfac = 0, coff = 0, loff = 0;

  bool operator==(const navigation_record&) const = default;
};

// The sub-satellite longitude in a projection name of the form "GEOS(-75.0)" (any case,
// spaces around allowed); nothing for another projection or a longitude outside
// [-180, 360].
std::optional<double> SubSatelliteLongitude(std::string_view projection_name);

// The record from the header's fields; nothing, with the reason in `why`, when the name
// is not a geostationary projection or a scaling factor is 0.
std::optional<navigation_record> MakeRecord(std::string_view projection_name, int32_t cfac,
                                            int32_t lfac, int32_t coff, int32_t loff,
                                            std::string& why);

// A range [first, last] of columns or lines; empty when first > last.
struct pixel_range {
  double first = 1, last = 0;
  bool empty() const { return first > last; }
};

// Which angle the instrument sweeps (PROJ's +sweep).
enum class sweep_axis : uint8_t { x, y };

// The ellipsoid and the satellite's height above the equator, in metres.
struct earth_model {
  double semi_major_m = 0;
  double semi_minor_m = 0;
  double height_m = 0;  // above the ellipsoid at the sub-satellite point

  bool operator==(const earth_model&) const = default;
};

// GOES-R: GRS80 and the fixed grid's perspective point height (Product User's Guide,
// table 4.2.8).
inline constexpr earth_model kGoesREarth{6378137.0, 6356752.31414, 35786023.0};
// The CGMS LRIT/HRIT Global Specification's Earth (section 4.4.3.2): 6378.169 km,
// 6356.5838 km, 42164 km from the Earth's centre.
inline constexpr earth_model kCgmsEarth{6378169.0, 6356583.8, 35785831.0};
// GK-2A (KMA's AMI navigation): WGS 84's radii, 42164 km from the Earth's centre.
inline constexpr earth_model kGk2aEarth{6378137.0, 6356752.3, 35785863.0};

struct projection_model {
  sweep_axis sweep = sweep_axis::y;
  earth_model earth = kCgmsEarth;

  bool operator==(const projection_model&) const = default;
};

// The projection a satellite's images are navigated in, by the satellite's name as the
// products name it ("goes16" .. "goes19": GOES-R's fixed grid, sweep x, GRS80; "gk2a":
// the CGMS projection that KMA's user guide gives, sweep y, with WGS 84's radii); any
// other name gets the CGMS projection as the Global Specification defines it (sweep y).
projection_model ProjectionFor(std::string_view satellite);

// (column, line) <-> (longitude, latitude), in the full image's pixel grid. One object
// serves one thread at a time (PROJ's objects are not shared between threads); it can be
// moved, not copied.
class Navigation {
 public:
  // Nothing, with the reason in `why`, when the record cannot be projected (a scaling
  // factor of 0, a model without a height) or the library was built without PROJ.
  static std::optional<Navigation> Make(const navigation_record& record,
                                        const projection_model& model, std::string& why);

  Navigation(Navigation&&) noexcept;
  Navigation& operator=(Navigation&&) noexcept;
  ~Navigation();

  const navigation_record& record() const { return record_; }
  const projection_model& model() const { return model_; }

  // Degrees (east and north positive) to the pixel grid; false, leaving column and line
  // alone, where the satellite does not see the point (behind the Earth).
  bool ToPixel(double lon_deg, double lat_deg, double& column, double& line) const;
  // The pixel grid to degrees (longitude in [-180, 180]); false off the Earth's disc.
  bool ToLonLat(double column, double line, double& lon_deg, double& lat_deg) const;

  // The same for many points at once, in place: `a` holds longitudes and becomes columns,
  // `b` latitudes and becomes lines (ToPixels), or the other way round (ToLonLats). A
  // point that cannot be transformed becomes NaN in both. The spans have the same size.
  void ToPixels(std::span<double> a, std::span<double> b) const;
  void ToLonLats(std::span<double> a, std::span<double> b) const;

  // The columns of `line` that see the Earth, as [first, last] (fractional: column c is
  // on the disc when first <= c <= last); first > last when the line sees none. From the
  // ellipsoid's limb as the satellite sees it, for the model's sweep; no PROJ involved.
  pixel_range DiscColumns(double line) const;
  // The lines that see the Earth at all, as [first, last].
  pixel_range DiscLines() const;

 private:
  struct state;
  Navigation(const navigation_record& record, const projection_model& model,
             std::unique_ptr<state> s);
  navigation_record record_;
  projection_model model_;
  std::unique_ptr<state> state_;
};

}  // namespace lrit::geo
