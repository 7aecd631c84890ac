// Coastlines and borders from GSHHG drawn over the real GOES-16 full disk's navigation:
// where they land, what share of the disc they take, in which colour, and that drawing
// in segments of 339 lines (GOES-16's) gives the picture drawn at once.
#include "geo/overlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "geo/map.h"
#include "tests/geo/goes16_navigation.h"

namespace lrit::geo {
namespace {

class Goes16Overlay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    image_ = new testing::goes16_image(testing::Goes16FullDisk());
    std::string why;
    auto nav = Navigation::Make(image_->record, ProjectionFor("goes16"), why);
    ASSERT_TRUE(nav) << why;
    nav_ = new Navigation(std::move(*nav));
    auto map = MapLines::Load({}, map_resolution::intermediate, why);
    ASSERT_TRUE(map) << why;
    map_ = new MapLines(std::move(*map));
  }
  static void TearDownTestSuite() {
    delete map_;
    delete nav_;
    delete image_;
  }

  // The whole picture, black, with the overlay drawn.
  static std::vector<uint8_t> DrawAll(const Overlay& overlay) {
    const size_t stride = 3 * static_cast<size_t>(overlay.columns());
    std::vector<uint8_t> rgb(stride * static_cast<size_t>(overlay.lines()), 0);
    overlay.Draw(0, overlay.lines(), rgb, stride);
    return rgb;
  }

  // The distance in pixels from (column, line) to the nearest drawn pixel, up to `reach`
  // (reach + 1 when none is that near).
  static double NearestDrawn(const std::vector<uint8_t>& rgb, int columns, double column,
                             double line, int reach) {
    double best = reach + 1;
    const int c0 = static_cast<int>(std::lround(column)), l0 = static_cast<int>(std::lround(line));
    for (int l = l0 - reach; l <= l0 + reach; ++l) {
      for (int c = c0 - reach; c <= c0 + reach; ++c) {
        const uint8_t* p = &rgb[(static_cast<size_t>(l) * columns + c) * 3];
        if (p[0] | p[1] | p[2]) best = std::min(best, std::hypot(c - column, l - line));
      }
    }
    return best;
  }

  static testing::goes16_image* image_;
  static Navigation* nav_;
  static MapLines* map_;
};

testing::goes16_image* Goes16Overlay::image_ = nullptr;
Navigation* Goes16Overlay::nav_ = nullptr;
MapLines* Goes16Overlay::map_ = nullptr;

TEST_F(Goes16Overlay, CoastsAndBordersLieWhereTheNavigationPutsThem) {
  const std::optional<rgb> yellow = ParseColour("#ffff00");
  ASSERT_TRUE(yellow);
  Overlay overlay(*nav_, image_->columns, image_->lines);
  overlay.AddMap(*map_, {*yellow, 1});
  const std::vector<uint8_t> rgb = DrawAll(overlay);

  // Every drawn pixel is the colour, or the colour's share over black at the lines'
  // anti-aliased edges, and sees the Earth. A line one pixel wide covers a pixel by one
  // less its distance from the pixel's centre: the pixel nearest the line is at least
  // half the colour, the colour whole only where the line passes through a centre.
  uint64_t disc = 0, drawn = 0, half = 0;
  for (int l = 0; l < image_->lines; ++l) {
    const auto [first, last] = nav_->DiscColumns(l);
    for (int c = 0; c < image_->columns; ++c) {
      const bool on = c >= first && c <= last;
      disc += on;
      const uint8_t* p = &rgb[(static_cast<size_t>(l) * image_->columns + c) * 3];
      if (!(p[0] | p[1] | p[2])) continue;
      ++drawn;
      ASSERT_TRUE(on) << c << "," << l;
      ASSERT_EQ(p[0], p[1]) << c << "," << l;
      ASSERT_EQ(p[2], 0) << c << "," << l;
      half += p[0] >= 128;
    }
  }
  const double share = 100.0 * drawn / disc;
  std::printf(
      "overlay: %.2f %% of the disc's %llu pixels drawn, %.0f %% of them at least half "
      "the colour\n",
      share, static_cast<unsigned long long>(disc), 100.0 * half / drawn);
  EXPECT_GT(share, 0.1);
  EXPECT_LT(share, 5.0);
  EXPECT_GT(half, drawn / 3);

  // Coasts: Cape Canaveral and Galveston on the Gulf; a border: the Rio Grande at
  // Laredo; inland and at sea, nothing.
  struct place {
    const char* name;
    double lon, lat;
    bool lined;
  };
  const place places[] = {
      {"Cape Canaveral", -80.6, 28.4, true}, {"Galveston", -94.8, 29.3, true},
      {"Laredo", -99.5, 27.5, true},         {"Cabo San Lucas", -109.9, 22.9, true},
      {"Kansas", -98.5, 38.5, false},        {"the Sargasso Sea", -60, 28, false},
      {"Amazonas", -64, -4.5, false},
  };
  for (const place& p : places) {
    double column = 0, line = 0;
    ASSERT_TRUE(nav_->ToPixel(p.lon, p.lat, column, line)) << p.name;
    const double distance = NearestDrawn(rgb, image_->columns, column, line, 5);
    std::printf("%s: nearest drawn pixel %.1f pixels away\n", p.name, distance);
    if (p.lined) {
      EXPECT_LE(distance, 3) << p.name;
    } else {
      EXPECT_GT(distance, 5) << p.name;
    }
  }
}

TEST_F(Goes16Overlay, DrawingBySegmentsIsDrawingAtOnce) {
  Overlay overlay(*nav_, image_->columns, image_->lines);
  overlay.AddMap(*map_, {{200, 30, 30}, 2.5});
  overlay.AddGrid(10, {{0, 255, 255}, 1});
  // Over a picture that is not black: blending reads what is there.
  const size_t stride = 3 * static_cast<size_t>(image_->columns);
  auto background = [&](size_t i) { return static_cast<uint8_t>(i * 7 % 251); };
  std::vector<uint8_t> whole(stride * image_->lines);
  for (size_t i = 0; i < whole.size(); ++i) whole[i] = background(i);
  overlay.Draw(0, image_->lines, whole, stride);
  std::vector<uint8_t> band(stride * 339);
  for (int first = 0; first < image_->lines; first += 339) {
    const int count = std::min(339, image_->lines - first);
    for (size_t i = 0; i < stride * count; ++i) band[i] = background(i + stride * first);
    overlay.Draw(first, count, band, stride);
    ASSERT_TRUE(
        std::equal(band.begin(), band.begin() + stride * count, whole.begin() + stride * first))
        << "segment from line " << first;
  }
  // A crop's window of columns, the window's own rows only, gets the pixels of the whole.
  const int column0 = 1414, width = 2101;
  const size_t window_stride = 3 * static_cast<size_t>(width);
  std::vector<uint8_t> window(window_stride * 339);
  for (int first = 0; first < image_->lines; first += 339) {
    for (int l = 0; l < 339; ++l) {
      for (size_t i = 0; i < window_stride; ++i) {
        window[l * window_stride + i] = background(stride * (first + l) + 3 * column0 + i);
      }
    }
    overlay.Draw(first, 339, window, window_stride, column0, width);
    for (int l = 0; l < 339; ++l) {
      ASSERT_TRUE(std::equal(window.begin() + l * window_stride,
                             window.begin() + (l + 1) * window_stride,
                             whole.begin() + stride * (first + l) + 3 * column0))
          << "window line " << first + l;
    }
  }
  // Lines outside the image leave the rows alone.
  std::vector<uint8_t> outside(stride * 10, 7);
  overlay.Draw(image_->lines, 10, outside, stride);
  overlay.Draw(-10, 10, outside, stride);
  EXPECT_EQ(std::count(outside.begin(), outside.end(), 7), static_cast<long>(outside.size()));
}

TEST_F(Goes16Overlay, TheGridCrossesWhereTheNavigationSays) {
  Overlay overlay(*nav_, image_->columns, image_->lines);
  ASSERT_TRUE(overlay.AddGrid(10, {{255, 255, 255}, 1}));
  EXPECT_FALSE(overlay.AddGrid(0, {}));
  EXPECT_FALSE(overlay.AddGrid(-5, {}));
  const std::vector<uint8_t> rgb = DrawAll(overlay);
  for (const auto& [lon, lat] : {std::pair{-80.0, 30.0}, {-70.0, 0.0}, {-40.0, -20.0}}) {
    double column = 0, line = 0;
    ASSERT_TRUE(nav_->ToPixel(lon, lat, column, line));
    const uint8_t* p =
        &rgb[(static_cast<size_t>(std::lround(line)) * image_->columns + std::lround(column)) * 3];
    EXPECT_GT(p[0], 128) << lon << "," << lat;
  }
  // Between the lines, nothing.
  double column = 0, line = 0;
  ASSERT_TRUE(nav_->ToPixel(-75, 5, column, line));
  EXPECT_GT(NearestDrawn(rgb, image_->columns, column, line, 5), 5);
}

TEST(MapLines, MissingFilesNameThePackage) {
  std::string why;
  EXPECT_FALSE(MapLines::Load({}, map_resolution::intermediate, why, "/nonexistent/gshhg"));
  EXPECT_NE(why.find("/nonexistent/gshhg/binned_GSHHS_i.nc"), std::string::npos) << why;
  EXPECT_NE(why.find("gmt-gshhg-low"), std::string::npos) << why;
  EXPECT_FALSE(MapLines::Load({.coastlines = false, .lakes = false}, map_resolution::full, why,
                              "/nonexistent/gshhg"));
  EXPECT_NE(why.find("binned_border_f.nc"), std::string::npos) << why;
  EXPECT_NE(why.find("gmt-gshhg-full"), std::string::npos) << why;
}

TEST(MapLines, LayersAreReadApart) {
  std::string why;
  auto all = MapLines::Load({true, true, true, true}, map_resolution::low, why);
  ASSERT_TRUE(all) << why;
  auto coast = MapLines::Load({true, false, false, false}, map_resolution::low, why);
  ASSERT_TRUE(coast) << why;
  size_t counts[4] = {};
  for (size_t i = 0; i < all->lines(); ++i) ++counts[static_cast<int>(all->layer(i))];
  for (size_t n : counts) EXPECT_GT(n, 0u);
  EXPECT_EQ(coast->lines(), counts[0]);
  // Every point within its bin and on the globe.
  for (size_t i = 0; i < all->lines(); i += 7) {
    for (size_t j = 0; j < all->size(i); ++j) {
      double lon, lat;
      all->point(i, j, lon, lat);
      ASSERT_TRUE(lon >= 0 && lon <= 360 && lat >= -90 && lat <= 90) << lon << "," << lat;
    }
  }
}

TEST(ParseColour, HexTriplets) {
  EXPECT_EQ(ParseColour("#ffff00"), (rgb{255, 255, 0}));
  EXPECT_EQ(ParseColour("1A2b3C"), (rgb{0x1a, 0x2b, 0x3c}));
  for (const char* bad : {"", "#", "#fff", "#ffff0g", "#ffff000", "yellow"}) {
    EXPECT_FALSE(ParseColour(bad)) << bad;
  }
}

}  // namespace
}  // namespace lrit::geo
