// Crops by latitude and longitude on the real GOES-16 full disk's navigation, against the
// box projected through the fixed grid's formulas written out here (GOES-R Product
// User's Guide 4.2.8.1: sweep x, GRS80).
#include "geo/crop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tests/geo/goes16_navigation.h"

namespace lrit::geo {
namespace {

constexpr double kDeg = 3.14159265358979323846 / 180;

// The fixed grid's pixel of a point GOES-16 sees (column, line of the full disk).
std::pair<double, double> FixedGridPixel(const navigation_record& r, double lon, double lat) {
  const double r_eq = 6378137.0, r_pol = 6356752.31414, H = 42164160.0;
  const double e2 = (r_eq * r_eq - r_pol * r_pol) / (r_eq * r_eq);
  const double lat_c = std::atan(r_pol * r_pol / (r_eq * r_eq) * std::tan(lat * kDeg));
  const double r_c = r_pol / std::sqrt(1 - e2 * std::cos(lat_c) * std::cos(lat_c));
  const double s_x = H - r_c * std::cos(lat_c) * std::cos((lon - r.sub_longitude_deg) * kDeg);
  const double s_y = -r_c * std::cos(lat_c) * std::sin((lon - r.sub_longitude_deg) * kDeg);
  const double s_z = r_c * std::sin(lat_c);
  const double x = std::asin(-s_y / std::sqrt(s_x * s_x + s_y * s_y + s_z * s_z));
  const double y = std::atan(s_z / s_x);
  return {r.coff + x / kDeg * r.cfac / 65536.0, r.loff - y / kDeg * r.lfac / 65536.0};
}

class Goes16Crop : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = testing::Goes16FullDisk();
    std::string why;
    nav_ = Navigation::Make(image_.record, ProjectionFor("goes16"), why);
    ASSERT_TRUE(nav_) << why;
  }
  std::optional<pixel_window> Crop(const lon_lat_box& box, std::string& why) const {
    return CropWindow(*nav_, image_.columns, image_.lines, box, why);
  }
  testing::goes16_image image_;
  std::optional<Navigation> nav_;
};

TEST_F(Goes16Crop, TheBoxProjectedThroughTheFixedGrid) {
  std::string why;
  const std::optional<pixel_window> w = Crop({-100, -60, 10, 50}, why);
  ASSERT_TRUE(w) << why;
  // The box's outline through the formulas, every hundredth of a degree.
  double c0 = 1e9, c1 = -1e9, l0 = 1e9, l1 = -1e9;
  for (int i = 0; i <= 4000; ++i) {
    const double t = i / 4000.0;
    for (const auto& [lon, lat] : {std::pair{-100 + 40 * t, 10.0},
                                   {-100 + 40 * t, 50.0},
                                   {-100.0, 10 + 40 * t},
                                   {-60.0, 10 + 40 * t}}) {
      const auto [c, l] = FixedGridPixel(image_.record, lon, lat);
      c0 = std::min(c0, c), c1 = std::max(c1, c), l0 = std::min(l0, l), l1 = std::max(l1, l);
    }
  }
  std::printf("crop: window %d x %d at (%d, %d); the formulas' box %.1f x %.1f at (%.1f, %.1f)\n",
              w->columns, w->lines, w->column0, w->line0, c1 - c0, l1 - l0, c0, l0);
  EXPECT_NEAR(w->columns, c1 - c0 + 1, 2);
  EXPECT_NEAR(w->lines, l1 - l0 + 1, 2);
  EXPECT_NEAR(w->column0, c0, 1);
  EXPECT_NEAR(w->line0, l0, 1);
}

TEST_F(Goes16Crop, TheLimbBoundsABoxThatRunsOverIt) {
  std::string why;
  // West of the disc's edge on the equator, and the whole globe.
  const std::optional<pixel_window> west = Crop({-180, -120, -10, 10}, why);
  ASSERT_TRUE(west) << why;
  const auto [first, last] = nav_->DiscColumns(image_.record.loff);
  EXPECT_NEAR(west->column0, first, 1.5);
  const std::optional<pixel_window> globe = Crop({-180, 180, -90, 90}, why);
  ASSERT_TRUE(globe) << why;
  const auto [top, bottom] = nav_->DiscLines();
  EXPECT_NEAR(globe->column0, first, 1.5);
  EXPECT_NEAR(globe->column0 + globe->columns - 1, last, 1.5);
  EXPECT_NEAR(globe->line0, top, 1.5);
  EXPECT_NEAR(globe->line0 + globe->lines - 1, bottom, 1.5);
  // GOES-16 does not see the antimeridian.
  EXPECT_FALSE(Crop({170, -170, -10, 10}, why));
}

TEST_F(Goes16Crop, BoxesOffTheDiscOrOutOfRangeAreRefused) {
  const lon_lat_box bad[] = {
      {100, 120, 0, 10},     // behind the Earth
      {-75, -70, 85, 89},    // over the pole, beyond the limb
      {-100, -60, 50, 10},   // south above north
      {-100, -60, -95, 10},  // beyond the pole
      {-100, -100, 10, 50},  // no width
      {-500, -60, 10, 50},   // no such longitude
  };
  for (const lon_lat_box& box : bad) {
    std::string why;
    EXPECT_FALSE(Crop(box, why)) << box.west << " " << box.east;
    EXPECT_NE(why.find("crop box"), std::string::npos) << why;
  }
  std::string why;
  Crop({100, 120, 0, 10}, why);
  EXPECT_NE(why.find("off the Earth's disc"), std::string::npos) << why;
}

TEST(Gk2aCrop, ACrossTheAntimeridianBox) {
  // A GK-2A full disk (128.2 E): a box over the antimeridian, written as 170 to -170 and
  // as 170 to 190, is one window east of the sub-satellite point.
  std::string why;
  auto nav = Navigation::Make({128.2, 10233137, 10233137, 2750, 2750}, ProjectionFor("gk2a"), why);
  ASSERT_TRUE(nav) << why;
  const std::optional<pixel_window> a = CropWindow(*nav, 5500, 5500, {170, -170, -10, 10}, why);
  const std::optional<pixel_window> b = CropWindow(*nav, 5500, 5500, {170, 190, -10, 10}, why);
  ASSERT_TRUE(a) << why;
  ASSERT_TRUE(b) << why;
  EXPECT_EQ(*a, *b);
  EXPECT_GT(a->column0, 2750);
  EXPECT_GT(a->columns, 100);
}

}  // namespace
}  // namespace lrit::geo
