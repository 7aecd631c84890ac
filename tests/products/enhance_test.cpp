// Enhancement tables: counts of the real GOES-16 infrared table get the colours of the
// built-in gradient at their temperatures, the choice of enhancement by calibration and
// channel, and the visible contrast stretch.
#include "products/enhance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "devtools/lritgen/visible_disk.h"
#include "headers/headers.h"
#include "tests/support/files.h"

namespace lrit::products {
namespace {

using rgb = std::array<uint8_t, 3>;

calibration RealGoesInfrared() {
  const std::vector<uint8_t> file =
      lrit_test::ReadBytes(LRIT_TEST_DATA_DIR "/goes16-abi-c14-segment008.lrit");
  lrit_headers h;
  EXPECT_TRUE(ParseHeaders(file, h)) << h.error;
  const auto text = RecordText(file, h, IMAGE_DATA_FUNCTION_HEADER);
  EXPECT_TRUE(text.has_value());
  return ParseCalibration(text.value_or("")).value_or(calibration{});
}

TEST(Enhance, RealInfraredCountsGetTheGradientColourOfTheirTemperature) {
  const calibration c14 = RealGoesInfrared();
  ASSERT_EQ(c14.points.size(), 256u);
  const std::vector<rgb> table = ColourTable(c14, DefaultInfraredGradient(), 256);
  ASSERT_EQ(table.size(), 256u);
  struct count_case {
    int count;        // input: a count of the real table
    double kelvin;    // the record's temperature for it ("count:=kelvin")
    rgb expected;     // expected: worked out by hand from the built-in stops
  };
  const count_case cases[] = {
      {0, 340.3811, {0, 0, 0}},          // warmer than the last stop (330 K): black
      {10, 330.8049, {0, 0, 0}},
      {42, 300.1614, {64, 64, 64}},      // just past the 300 K stop #404040
      {60, 282.9243, {119, 119, 119}},   // 270 K #a0a0a0 .. 300 K #404040, 0.431 of the way
      {100, 244.6199, {226, 226, 226}},  // 243 K #e6e6e6 .. 270 K #a0a0a0, 0.060
      {120, 225.4676, {0, 170, 63}},     // 223 K green #00c800 .. 233 K blue #0050ff, 0.247
      {150, 196.7393, {255, 52, 0}},     // 193 K red .. 203 K orange #ff8c00, 0.374
      {160, 187.1631, {255, 0, 149}},    // 183 K magenta .. 193 K red, 0.416
      {176, 171.8413, {255, 219, 255}},  // 170 K white .. 183 K magenta, 0.142
      {255, 96.19, {255, 255, 255}},     // colder than the first stop (170 K): white
  };
  const std::vector<double> values = CountValues(c14, 256);
  for (const count_case& c : cases) {
    EXPECT_DOUBLE_EQ(values[static_cast<size_t>(c.count)], c.kelvin) << c.count;
    EXPECT_EQ(table[static_cast<size_t>(c.count)], c.expected) << c.count;
  }
}

TEST(Enhance, GradientStopsAndTheirColours) {
  // A count whose temperature is a stop's gets exactly that stop's colour.
  for (const auto& [gradient, name] :
       {std::pair{DefaultInfraredGradient(), "infrared"},
        std::pair{DefaultWaterVapourGradient(), "water vapour"}}) {
    ASSERT_GE(gradient.size(), 2u) << name;
    calibration c;
    c.unit = "K";
    for (size_t i = 0; i < gradient.size(); ++i) {
      c.points.emplace_back(static_cast<int>(i), gradient[i].value);
      if (i > 0) {
        EXPECT_LT(gradient[i - 1].value, gradient[i].value) << name;
      }
    }
    const std::vector<rgb> table = ColourTable(c, gradient, static_cast<int>(gradient.size()));
    for (size_t i = 0; i < gradient.size(); ++i) {
      EXPECT_EQ(table[i], (rgb{gradient[i].r, gradient[i].g, gradient[i].b})) << name << " " << i;
    }
  }
  // The built-in infrared gradient spans the temperatures cloud tops and surfaces have.
  EXPECT_LE(DefaultInfraredGradient().front().value, 175);
  EXPECT_GE(DefaultInfraredGradient().back().value, 325);
  // Values that are not numbers and gradients without stops are no fault.
  EXPECT_EQ(GradientColour({}, 200), (rgb{0, 0, 0}));
  EXPECT_EQ(GradientColour(DefaultInfraredGradient(), std::nan("")), (rgb{255, 255, 255}));
  EXPECT_EQ(GradientColour(DefaultInfraredGradient(), std::numeric_limits<double>::infinity()),
            (rgb{0, 0, 0}));
}

TEST(Enhance, CountsTheTableLeavesOutAreInterpolatedOrTakeTheNearest) {
  calibration c;
  c.points = {{2, 300}, {12, 200}, {13, 150}};
  const std::vector<double> v = CountValues(c, 16);
  ASSERT_EQ(v.size(), 16u);
  EXPECT_EQ(v[0], 300);   // before the first point: its value
  EXPECT_EQ(v[2], 300);
  EXPECT_EQ(v[7], 250);   // half way between counts 2 and 12
  EXPECT_EQ(v[13], 150);
  EXPECT_EQ(v[15], 150);  // after the last point (GK-2A leaves out 255): its value
  EXPECT_TRUE(CountValues(calibration{}, 256).empty());
  EXPECT_TRUE(CountValues(c, 0).empty());
  EXPECT_TRUE(CountValues(c, 65537).empty());
  EXPECT_EQ(CountValues(c, 65536).size(), 65536u);
}

TEST(Enhance, ColourTableWithoutCalibrationIsGrey) {
  const std::vector<rgb> table = ColourTable(calibration{}, DefaultInfraredGradient(), 1024);
  ASSERT_EQ(table.size(), 1024u);
  EXPECT_EQ(table[0], (rgb{0, 0, 0}));
  EXPECT_EQ(table[512], (rgb{128, 128, 128}));
  EXPECT_EQ(table[1023], (rgb{255, 255, 255}));
  EXPECT_TRUE(ColourTable(calibration{}, DefaultInfraredGradient(), 0).empty());
  EXPECT_TRUE(ColourTable(calibration{}, DefaultInfraredGradient(), 1 << 20).empty());
}

TEST(Enhance, ChoiceByCalibrationAndChannel) {
  calibration kelvin;  // GOES-R infrared: "K" and the standard name
  kelvin.name = "toa_brightness_temperature";
  kelvin.unit = "K";
  kelvin.points = {{0, 300}};
  calibration gk2a;  // GK-2A: the channel as name, "KELVIN"
  gk2a.name = "IR105";
  gk2a.unit = "KELVIN";
  gk2a.points = {{0, 300}};
  calibration no_points = kelvin;
  no_points.points.clear();
  calibration albedo;
  albedo.name = "toa_lambertian_equivalent_albedo_multiplied_by_cosine_solar_zenith_angle";
  albedo.unit = "1";
  albedo.points = {{0, 0}};
  const calibration none;
  struct choice_case {
    const calibration& cal;  // input: the calibration
    const char* channel;     // input: the channel as products name it
    enhancement expected;
  };
  const choice_case cases[] = {
      {kelvin, "ch14", enhancement::infrared},
      {kelvin, "14", enhancement::infrared},
      {kelvin, "C07", enhancement::infrared},
      {kelvin, "ch08", enhancement::water_vapour},
      {kelvin, "ch10", enhancement::water_vapour},
      {kelvin, "unknown", enhancement::infrared},  // the unit says temperature
      {gk2a, "ir105", enhancement::infrared},
      {gk2a, "SW038", enhancement::infrared},
      {gk2a, "WV069", enhancement::water_vapour},
      {no_points, "ch14", enhancement::none},      // no table: no temperatures to colour
      {albedo, "ch02", enhancement::stretch},
      {albedo, "unknown", enhancement::stretch},
      {none, "ch02", enhancement::stretch},
      {none, "vi006", enhancement::stretch},
      {none, "NR013", enhancement::stretch},
      {none, "ch14", enhancement::none},
      {none, "ch17", enhancement::none},
      {none, "ch123", enhancement::none},
      {none, "", enhancement::none},
      {none, "unknown", enhancement::none},
  };
  for (const choice_case& c : cases) {
    EXPECT_EQ(ChooseEnhancement(c.cal, c.channel), c.expected) << c.channel;
  }
}

TEST(Enhance, StretchMapsThePercentilesToBlackAndWhite) {
  // A dark image: every pixel between counts 10 and 60.
  std::vector<uint64_t> dark(256);
  for (int c = 10; c <= 60; ++c) dark[static_cast<size_t>(c)] = 100;
  const std::vector<uint8_t> full = StretchTable(dark, 0, 100);
  ASSERT_EQ(full.size(), 256u);
  EXPECT_EQ(full[0], 0);
  EXPECT_EQ(full[10], 0);
  EXPECT_EQ(full[35], 128);
  EXPECT_EQ(full[60], 255);
  EXPECT_EQ(full[200], 255);
  // 2 % of the pixels below, 2 % above: the first and last count (1/51 each) are cut.
  const std::vector<uint8_t> cut = StretchTable(dark, 2, 98);
  EXPECT_EQ(cut[11], 0);
  EXPECT_EQ(cut[59], 255);
  for (size_t c = 1; c < cut.size(); ++c) EXPECT_LE(cut[c - 1], cut[c]) << c;
}

TEST(Enhance, StretchOfNothingToStretchKeepsTheCountsScaled) {
  struct stretch_case {
    const char* what;
    std::vector<uint64_t> histogram;  // input
    double low, high;                 // input: percentiles
  };
  std::vector<uint64_t> one_count(256);
  one_count[40] = 1000;
  std::vector<uint64_t> some(256, 1);
  const stretch_case cases[] = {
      {"no pixels", std::vector<uint64_t>(256), 0.5, 99.5},
      {"every pixel one count", one_count, 0.5, 99.5},
      {"percentiles not numbers", some, std::nan(""), 99.5},
      {"low above high", some, 90, 10},
  };
  for (const stretch_case& c : cases) {
    const std::vector<uint8_t> t = StretchTable(c.histogram, c.low, c.high);
    ASSERT_EQ(t.size(), 256u) << c.what;
    for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t[i], i) << c.what << " " << i;
  }
  EXPECT_TRUE(StretchTable({}, 0.5, 99.5).empty());
  EXPECT_EQ(StretchTable({5}, 0.5, 99.5), std::vector<uint8_t>{0});
  const std::vector<uint8_t> ten_bits = StretchTable(std::vector<uint64_t>(1024), 0.5, 99.5);
  EXPECT_EQ(ten_bits[1023], 255);
  EXPECT_EQ(ten_bits[512], 128);
}

// The daylight curve: black at zero, white at the high percentile, the power between;
// the same table whether the values are counts or an albedo proportional to them.
TEST(Enhance, VisibleCurveFromZeroToTheBrightPercentile) {
  // Pixels evenly over counts 0..99; none above (space is not in the histogram).
  std::vector<uint64_t> disc(256);
  for (int c = 0; c < 100; ++c) disc[static_cast<size_t>(c)] = 10;
  std::vector<double> albedo(256);
  for (int c = 0; c < 256; ++c) albedo[static_cast<size_t>(c)] = c * 100.0 / 255;
  std::vector<double> falling(256);  // a table whose value falls as the count rises
  for (int c = 0; c < 256; ++c) falling[static_cast<size_t>(c)] = 255 - c;
  std::vector<uint64_t> high_counts(256);  // the falling table's pixels: counts 156..255
  for (int c = 156; c < 256; ++c) high_counts[static_cast<size_t>(c)] = 10;
  std::vector<double> negative(256, -3.0);
  struct curve_case {
    const char* what;
    const std::vector<uint64_t>& histogram;  // input
    std::vector<double> values;              // input: count -> value ({}: the counts)
    double gamma;                            // input
    std::vector<std::pair<int, int>> expected;  // (count, grey)
  };
  const curve_case cases[] = {
      {"linear on counts", disc, {}, 1.0, {{0, 0}, {25, 64}, {99, 255}, {200, 255}}},
      {"square root on counts", disc, {}, 0.5, {{0, 0}, {25, 128}, {99, 255}, {255, 255}}},
      {"square root on albedo", disc, albedo, 0.5, {{0, 0}, {25, 128}, {99, 255}, {255, 255}}},
      {"falling table", high_counts, falling, 1.0, {{255, 0}, {230, 64}, {156, 255}, {0, 255}}},
      {"values below zero are dark", disc, negative, 0.5, {{0, 0}, {50, 50}, {255, 255}}},
  };
  for (const curve_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> table = VisibleTable(c.histogram, c.values, c.gamma, 100);
    ASSERT_EQ(table.size(), 256u);
    for (const auto& [count, grey] : c.expected) EXPECT_EQ(table[static_cast<size_t>(count)], grey) << count;
  }
  // The white point at 99 %: the brightest 1 % saturate.
  EXPECT_EQ(VisibleTable(disc, {}, 1.0, 99)[98], 255);
  EXPECT_LT(VisibleTable(disc, {}, 1.0, 99)[97], 255);
  // Nothing to stretch: the counts scaled.
  EXPECT_EQ(VisibleTable(std::vector<uint64_t>(256), {}, 0.5, 99.5)[128], 128);
  EXPECT_EQ(VisibleTable(disc, {}, std::nan(""), 99.5)[128], 128);
}

// Where the Earth is seen, for GOES-R's full disk at 2 km (CFAC = LFAC = 20425338, the
// centre at column and line 2711): the disc fills the picture's width at the equator
// (within a pixel),
// reaches neither top nor bottom row (the poles lie nearer the centre than the equator's
// ends: the ellipsoid), is symmetric about the centre, and agrees pixel by pixel with
// the generator's own working of the same test.
TEST(Enhance, EarthDiscOfTheGoesFullDisk) {
  const disc_navigation nav{20425338, 20425338, 2711, 2711};
  const auto [west, east] = EarthColumns(nav, 2711);
  // Within a pixel of either edge: the picture is cut to the disc.
  EXPECT_LE(west, 0);
  EXPECT_GT(west, -1);
  EXPECT_GE(east, 5422);
  EXPECT_LT(east, 5423);
  const auto [top_first, top_last] = EarthColumns(nav, 0);
  EXPECT_GT(top_first, top_last) << "the top row is space";
  const auto [bottom_first, bottom_last] = EarthColumns(nav, 5423);
  EXPECT_GT(bottom_first, bottom_last);
  int first_line = 0;
  while (first_line < 2711 && EarthColumns(nav, first_line).first > EarthColumns(nav, first_line).second) ++first_line;
  EXPECT_GT(2711 - first_line, 2690) << "the pole is near the top";
  EXPECT_LT(2711 - first_line, 2712.5 - 5) << "nearer than the equator's ends: the Earth is flattened";
  for (double line : {100.0, 1000.0, 2000.0}) {
    const auto above = EarthColumns(nav, 2711 - line);
    const auto below = EarthColumns(nav, 2711 + line);
    EXPECT_NEAR(above.first, below.first, 1e-6) << line;
    EXPECT_NEAR(above.second, below.second, 1e-6) << line;
    EXPECT_NEAR(2711 - above.first, above.second - 2711, 1e-6) << line;
  }
  int checked = 0;
  for (int y = 0; y < 5424; y += 37) {
    const auto [first, last] = EarthColumns(nav, y);
    for (int x = 0; x < 5424; x += 29) {
      EXPECT_EQ(x >= first && x <= last, lritgen::DiskSeesEarth(x, y)) << x << ", " << y;
      ++checked;
    }
  }
  EXPECT_GT(checked, 20000);
  // GK-2A's line factor is negative (lines counted the other way): the same disc.
  const disc_navigation flipped{20425338, -20425338, 2711, 2711};
  EXPECT_EQ(EarthColumns(flipped, 1000), EarthColumns(nav, 1000));
  // No navigation: nothing is known to be Earth.
  const auto [none_first, none_last] = EarthColumns(disc_navigation{}, 2711);
  EXPECT_GT(none_first, none_last);
}

}  // namespace
}  // namespace lrit::products
