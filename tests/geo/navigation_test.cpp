// The navigation against the published projection formulas, written out here
// independently of PROJ: GOES-R's fixed grid (GOES-R Product User's Guide, volume 3,
// section 4.2.8.1: sweep x, GRS80) and the CGMS normalised geostationary projection
// (LRIT/HRIT Global Specification section 4.4.3.2: sweep y).
#include "geo/navigation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/geo/goes16_navigation.h"

namespace lrit::geo {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180;

struct angles {
  bool seen;
  double x, y;  // radians; y as the formulas give it
};

// GOES-R PUG 4.2.8.1: latitude and longitude to the fixed grid's scan angles (x east,
// y north), with r_eq, r_pol and H the distance from the Earth's centre.
angles GoesRFixedGrid(double lon, double lat, double lon0, double r_eq, double r_pol, double H) {
  const double e2 = (r_eq * r_eq - r_pol * r_pol) / (r_eq * r_eq);
  const double lat_c = std::atan(r_pol * r_pol / (r_eq * r_eq) * std::tan(lat * kDeg));
  const double r_c = r_pol / std::sqrt(1 - e2 * std::cos(lat_c) * std::cos(lat_c));
  const double s_x = H - r_c * std::cos(lat_c) * std::cos((lon - lon0) * kDeg);
  const double s_y = -r_c * std::cos(lat_c) * std::sin((lon - lon0) * kDeg);
  const double s_z = r_c * std::sin(lat_c);
  // Seen when the line of sight leaves the ellipsoid's surface outwards: (S - P) . n >= 0
  // with n the surface's normal at P (the PUG's own test, H (H - s_x) >= ..., is a
  // near-limb approximation of it).
  const bool seen = s_x * (H - s_x) >= s_y * s_y + r_eq * r_eq / (r_pol * r_pol) * s_z * s_z;
  return {seen, std::asin(-s_y / std::sqrt(s_x * s_x + s_y * s_y + s_z * s_z)),
          std::atan(s_z / s_x)};
}

// CGMS 4.4.3.2: the same for the normalised geostationary projection (x east, y south):
// c_lat = atan(0.993243 tan lat), r_l = r_pol / sqrt(1 - 0.00675701 cos^2 c_lat),
// r1 = h - r_l cos c_lat cos(lon - sub_lon), r2 = -r_l cos c_lat sin(lon - sub_lon),
// r3 = r_l sin c_lat, x = atan(-r2 / r1), y = asin(-r3 / rn); the constants are those of
// the radii (written out from the radii here, not rounded).
angles CgmsNormalised(double lon, double lat, double sub_lon, double r_eq, double r_pol, double h) {
  const double ratio = r_pol * r_pol / (r_eq * r_eq);
  const double c_lat = std::atan(ratio * std::tan(lat * kDeg));
  const double r_l = r_pol / std::sqrt(1 - (1 - ratio) * std::cos(c_lat) * std::cos(c_lat));
  const double r1 = h - r_l * std::cos(c_lat) * std::cos((lon - sub_lon) * kDeg);
  const double r2 = -r_l * std::cos(c_lat) * std::sin((lon - sub_lon) * kDeg);
  const double r3 = r_l * std::sin(c_lat);
  const double rn = std::sqrt(r1 * r1 + r2 * r2 + r3 * r3);
  // Seen as above: (S - P) . n >= 0.
  const bool seen = r1 * (h - r1) >= r2 * r2 + r3 * r3 / ratio;
  return {seen, std::atan(-r2 / r1), std::asin(-r3 / rn)};
}

Navigation Make(const navigation_record& record, const projection_model& model) {
  std::string why;
  std::optional<Navigation> nav = Navigation::Make(record, model, why);
  EXPECT_TRUE(nav) << why;
  return std::move(*nav);
}

TEST(Goes16Navigation, TheRealRecordIsTheFullDiskAt2Km) {
  const testing::goes16_image image = testing::Goes16FullDisk();
  EXPECT_EQ(image.record, (navigation_record{-75.0, 20425338, 20425338, 2711, 2711}));
  EXPECT_EQ(image.columns, 5424);
  EXPECT_EQ(image.lines, 5424);
}

TEST(Goes16Navigation, MatchesTheFixedGridFormulas) {
  const testing::goes16_image image = testing::Goes16FullDisk();
  const Navigation nav = Make(image.record, ProjectionFor("goes16"));
  const double r_eq = 6378137.0, r_pol = 6356752.31414, H = 42164160.0;
  const double k = image.record.cfac / 65536.0 / kDeg;  // pixels per radian
  struct point {
    double lon, lat;
  };
  // The sub-satellite point, the PUG's worked example, the corners of the US, the limb's
  // neighbourhood in four directions.
  const point points[] = {{-75, 0},       {-84.690932, 33.846162},
                          {-124.7, 48.4}, {-67, 44.8},
                          {-80.6, 25},    {-97.4, 25.9},
                          {-10, 0},       {-140, 0},
                          {-75, 75},      {-75, -75},
                          {-30, -50},     {-120, 60}};
  for (const point& p : points) {
    const angles a = GoesRFixedGrid(p.lon, p.lat, -75, r_eq, r_pol, H);
    ASSERT_TRUE(a.seen) << p.lon << "," << p.lat;
    double column = 0, line = 0;
    ASSERT_TRUE(nav.ToPixel(p.lon, p.lat, column, line)) << p.lon << "," << p.lat;
    EXPECT_NEAR(column, 2711 + a.x * k, 1e-6) << p.lon << "," << p.lat;
    EXPECT_NEAR(line, 2711 - a.y * k, 1e-6) << p.lon << "," << p.lat;
  }
  // The PUG's published scan angles of its example point, to the six places it gives.
  double column = 0, line = 0;
  ASSERT_TRUE(nav.ToPixel(-84.690932, 33.846162, column, line));
  EXPECT_NEAR((column - 2711) / k, -0.024052, 1e-6);
  EXPECT_NEAR(-(line - 2711) / k, 0.095340, 1e-6);
  // The sub-satellite point is (COFF, LOFF).
  ASSERT_TRUE(nav.ToPixel(-75, 0, column, line));
  EXPECT_NEAR(column, 2711, 1e-9);
  EXPECT_NEAR(line, 2711, 1e-9);
}

TEST(CgmsNavigation, MatchesTheNormalisedGeostationaryFormulas) {
  // The Global Specification's Earth, sweep y, with factors of both signs (an image
  // stored south up and east left has negative ones).
  const projection_model model = ProjectionFor("msg");
  ASSERT_EQ(model.sweep, sweep_axis::y);
  const double r_eq = 6378169.0, r_pol = 6356583.8, h = 42164000.0;
  const navigation_record records[] = {{128.2, 10233137, 10233137, 1100, 1100},
                                       {0.0, -13642337, -13642337, 1856, 1856},
                                       {140.7, 20466275, 20466275, 2750, 2750}};
  for (const navigation_record& record : records) {
    const Navigation nav = Make(record, model);
    const double kc = record.cfac / 65536.0 / kDeg, kl = record.lfac / 65536.0 / kDeg;
    for (double dlon : {0.0, -40.0, 25.0, 70.0}) {
      for (double lat : {0.0, 35.0, -60.0, 70.0}) {
        const double lon = record.sub_longitude_deg + dlon;
        const angles a = CgmsNormalised(lon, lat, record.sub_longitude_deg, r_eq, r_pol, h);
        double column = 0, line = 0;
        const bool seen = nav.ToPixel(lon, lat, column, line);
        ASSERT_EQ(seen, a.seen) << lon << "," << lat;
        if (!seen) continue;
        EXPECT_NEAR(column, record.coff + a.x * kc, 1e-6) << lon << "," << lat;
        EXPECT_NEAR(line, record.loff + a.y * kl, 1e-6) << lon << "," << lat;
      }
    }
  }
}

TEST(Navigation, RoundTripsOverTheDiscOneAtATimeAndInBatches) {
  const testing::goes16_image image = testing::Goes16FullDisk();
  for (const projection_model& model : {ProjectionFor("goes16"), ProjectionFor("gk2a")}) {
    const Navigation nav = Make(image.record, model);
    std::vector<double> a, b, columns, lines;
    for (int line = 0; line < 5424; line += 97) {
      const auto [first, last] = nav.DiscColumns(line);
      for (double column = first + 0.5; column < last; column += 61.3) {
        columns.push_back(column);
        lines.push_back(line);
      }
    }
    ASSERT_GT(columns.size(), 2000u);
    a = columns;
    b = lines;
    nav.ToLonLats(a, b);
    for (size_t i = 0; i < a.size(); i += 37) {
      double lon = 0, lat = 0;
      ASSERT_TRUE(nav.ToLonLat(columns[i], lines[i], lon, lat));
      EXPECT_DOUBLE_EQ(lon, a[i]);
      EXPECT_DOUBLE_EQ(lat, b[i]);
    }
    nav.ToPixels(a, b);
    for (size_t i = 0; i < a.size(); ++i) {
      ASSERT_NEAR(a[i], columns[i], 1e-6) << lines[i];
      ASSERT_NEAR(b[i], lines[i], 1e-6) << columns[i];
    }
  }
}

TEST(Navigation, RefusesWhatTheSatelliteCannotSee) {
  const testing::goes16_image image = testing::Goes16FullDisk();
  for (const projection_model& model : {ProjectionFor("goes16"), ProjectionFor("gk2a")}) {
    const Navigation nav = Make(image.record, model);
    double column = -1, line = -1;
    // Behind the Earth, beyond the limb, and over the pole.
    for (const auto& [lon, lat] : {std::pair{105.0, 0.0},
                                   {15.0, 0.0},
                                   {-165.0, 10.0},
                                   {-75.0, 85.0},
                                   {-75.0, -85.0},
                                   {0.0, 60.0}}) {
      EXPECT_FALSE(nav.ToPixel(lon, lat, column, line)) << lon << "," << lat;
    }
    EXPECT_EQ(column, -1);
    double lon = 0, lat = 0;
    EXPECT_FALSE(nav.ToLonLat(0, 0, lon, lat));
    EXPECT_FALSE(nav.ToLonLat(5423, 2711, lon, lat));
    // The disc's edge as DiscColumns and DiscLines give it is where PROJ stops seeing
    // the Earth, for each sweep.
    for (int l = 100; l < 5424; l += 400) {
      const auto [first, last] = nav.DiscColumns(l);
      ASSERT_LT(first, last);
      EXPECT_TRUE(nav.ToLonLat(first + 0.02, l, lon, lat)) << l;
      EXPECT_FALSE(nav.ToLonLat(first - 0.02, l, lon, lat)) << l;
      EXPECT_TRUE(nav.ToLonLat(last - 0.02, l, lon, lat)) << l;
      EXPECT_FALSE(nav.ToLonLat(last + 0.02, l, lon, lat)) << l;
    }
    const auto [top, bottom] = nav.DiscLines();
    EXPECT_TRUE(nav.ToLonLat(2711, top + 0.05, lon, lat));
    EXPECT_FALSE(nav.ToLonLat(2711, top - 0.05, lon, lat));
    EXPECT_TRUE(nav.ToLonLat(2711, bottom - 0.05, lon, lat));
    EXPECT_FALSE(nav.ToLonLat(2711, bottom + 0.05, lon, lat));
    const auto [none_first, none_last] = nav.DiscColumns(top - 1);
    EXPECT_GT(none_first, none_last);
    // A batch marks the points it cannot transform and keeps the others.
    std::vector<double> a{105.0, -75.0, 15.0}, b{0.0, 0.0, 0.0};
    nav.ToPixels(a, b);
    EXPECT_TRUE(std::isnan(a[0]) && std::isnan(b[0]));
    EXPECT_NEAR(a[1], 2711, 1e-9);
    EXPECT_TRUE(std::isnan(a[2]) && std::isnan(b[2]));
  }
}

TEST(Navigation, TheSweepsDifferAwayFromTheAxes) {
  // Why the sweep is chosen per satellite: the two geometries agree on the axes and part
  // by pixels towards the disc's corners.
  const testing::goes16_image image = testing::Goes16FullDisk();
  const Navigation x = Make(image.record, {sweep_axis::x, kGoesREarth});
  const Navigation y = Make(image.record, {sweep_axis::y, kGoesREarth});
  double cx, lx, cy, ly;
  ASSERT_TRUE(x.ToPixel(-75, 40, cx, lx));
  ASSERT_TRUE(y.ToPixel(-75, 40, cy, ly));
  EXPECT_NEAR(cx, cy, 1e-6);
  EXPECT_NEAR(lx, ly, 1e-6);
  ASSERT_TRUE(x.ToPixel(-120, 45, cx, lx));
  ASSERT_TRUE(y.ToPixel(-120, 45, cy, ly));
  EXPECT_GT(std::hypot(cx - cy, lx - ly), 5);
}

TEST(NavigationRecord, ReadsTheProjectionName) {
  struct named {
    const char* name;
    std::optional<double> longitude;
  };
  const named names[] = {
      {"GEOS(-137.0)", -137.0},      {"geos(-75.0)", -75.0},      {"GEOS(128.2)", 128.2},
      {"  GEOS(140.7)   ", 140.7},   {"GEOS( 0.0 )", 0.0},        {"GEOS(-75.0", std::nullopt},
      {"GEOS()", std::nullopt},      {"GEOS(abc)", std::nullopt}, {"MERC(-75.0)", std::nullopt},
      {"GEOS(400.0)", std::nullopt}, {"", std::nullopt},          {"GEOS(nan)", std::nullopt},
  };
  for (const named& n : names) {
    EXPECT_EQ(SubSatelliteLongitude(n.name), n.longitude) << n.name;
  }
  // The field as the header holds it: 32 bytes padded with NULs.
  EXPECT_EQ(SubSatelliteLongitude(std::string("GEOS(-137.0)") + std::string(20, '\0')), -137.0);
  std::string why;
  EXPECT_FALSE(MakeRecord("GEOS(-75.0)", 0, 20425338, 2711, 2711, why));
  EXPECT_NE(why.find("scaling factor"), std::string::npos);
  EXPECT_FALSE(MakeRecord("MERC(0)", 1, 1, 0, 0, why));
  EXPECT_NE(why.find("MERC(0)"), std::string::npos);
  EXPECT_EQ(ProjectionFor("goes18").sweep, sweep_axis::x);
  EXPECT_EQ(ProjectionFor("gk2a").sweep, sweep_axis::y);
}

}  // namespace
}  // namespace lrit::geo
