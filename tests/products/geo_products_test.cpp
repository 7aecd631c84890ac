// The station's handlers with the geo library, as a user runs them: a GOES-16 full disk
// of band 14 (the real segment 8 among 15 of one count, each with the real navigation
// record and its own line offset) and a C02 image of the same time, through lrit-products
// and through lrit-decode on a recording of the same files. The map overlay is checked
// against the GOES-R fixed-grid formulas written out here (GOES-R Product User's Guide,
// volume 3, section 4.2.8: GRS80, perspective point 35786023 m, sweep x), not against
// the geo library's own navigation: its share of the disc, its colour, and lines where
// the formulas put Cape Canaveral and Galveston; the crop's window against the box
// projected by the same formulas, and its pixels against the whole picture's.
#include <png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/products/goes_files.h"
#include "tests/support/files.h"
#include "tests/support/output_sandbox.h"
#include "tests/support/process.h"
#include "tests/products/station_handlers.h"

namespace lrit_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;


constexpr const char* kC14Name = "OR_ABI-L2-CMIPF-M3C14_G16_s20190601900310_e20190601911077_c20190601911167";
constexpr uint8_t kCount = 100;  // the 15 generated segments' count
constexpr int kC02 = 1356;       // the C02 image's side

// A picture read back with libpng, 8 bits a sample, 1 or 3 samples a pixel.
struct picture {
  bool ok = false;
  std::string error;
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> pixels;
  const uint8_t* at(int x, int y) const {
    return pixels.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                               static_cast<size_t>(channels);
  }
};

picture ReadPicture(const fs::path& path) {
  picture p;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    p.error = "cannot open " + path.string();
    return p;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) != 0) {
    p.error = "libpng could not decode " + path.string();
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return p;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  if (png_get_bit_depth(png, info) != 8) {
    p.error = path.string() + " is not 8 bits a sample";
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return p;
  }
  p.width = static_cast<int>(png_get_image_width(png, info));
  p.height = static_cast<int>(png_get_image_height(png, info));
  p.channels = png_get_channels(png, info);
  const size_t row = png_get_rowbytes(png, info);
  p.pixels.resize(row * static_cast<size_t>(p.height));
  for (int y = 0; y < p.height; ++y) png_read_row(png, p.pixels.data() + row * static_cast<size_t>(y), nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  p.ok = true;
  return p;
}

// The GOES-R ABI fixed grid (PUG volume 3, 4.2.8.1): GRS80, the satellite 35786023 m
// above the equator at longitude lon0, scan angles x (east) and y (north) in radians,
// made the image's columns and lines by the navigation record's factors (CGMS LRIT/HRIT
// Global Specification 4.4.4: column = COFF + x[deg] 2^-16 CFAC, line = LOFF - y[deg]
// 2^-16 LFAC, GOES-R's LFAC counting lines southwards).
struct fixed_grid {
  static constexpr double kReq = 6378137.0, kRpol = 6356752.31414, kH = 35786023.0 + 6378137.0;
  static constexpr double kDeg = M_PI / 180;
  double lon0 = -75, cfac = 0, lfac = 0, coff = 0, loff = 0;

  // Latitude and longitude (degrees) to column and line; false behind the Earth.
  bool ToPixel(double lon, double lat, double& column, double& line) const {
    const double e2 = 1 - kRpol * kRpol / (kReq * kReq);
    const double phic = std::atan(kRpol * kRpol / (kReq * kReq) * std::tan(lat * kDeg));
    const double rc = kRpol / std::sqrt(1 - e2 * std::cos(phic) * std::cos(phic));
    const double sx = kH - rc * std::cos(phic) * std::cos((lon - lon0) * kDeg);
    const double sy = -rc * std::cos(phic) * std::sin((lon - lon0) * kDeg);
    const double sz = rc * std::sin(phic);
    if (kH * (kH - sx) < sy * sy + kReq * kReq / (kRpol * kRpol) * sz * sz) return false;
    const double x = std::asin(-sy / std::sqrt(sx * sx + sy * sy + sz * sz));
    const double y = std::atan(sz / sx);
    column = coff + x / kDeg * cfac / 65536;
    line = loff - y / kDeg * lfac / 65536;
    return true;
  }
  // Whether the centre of pixel (column, line) sees the Earth: the line of sight meets
  // the ellipsoid (the quadratic of PUG 4.2.8.1's inverse has real roots).
  bool OnDisc(double column, double line) const {
    const double x = (column - coff) * 65536 / cfac * kDeg;
    const double y = -(line - loff) * 65536 / lfac * kDeg;
    const double a = std::sin(x) * std::sin(x) +
                     std::cos(x) * std::cos(x) *
                         (std::cos(y) * std::cos(y) + kReq * kReq / (kRpol * kRpol) * std::sin(y) * std::sin(y));
    const double b = -2 * kH * std::cos(x) * std::cos(y);
    const double c = kH * kH - kReq * kReq;
    return b * b - 4 * a * c >= 0;
  }
  // The columns of `line` that see the Earth, [first, last] (first > last: none), to a
  // thousandth of a pixel: the disc is convex, so they are one span about COFF.
  std::pair<double, double> DiscSpan(double line) const {
    if (!OnDisc(coff, line)) return {1, 0};
    const auto edge = [&](double out) {
      double in = coff;
      while (std::abs(out - in) > 1e-3) {
        const double mid = (in + out) / 2;
        (OnDisc(mid, line) ? in : out) = mid;
      }
      return in;
    };
    return {edge(coff - 4000), edge(coff + 4000)};
  }
};

// The grid of the real record: CFAC, LFAC, COFF and LOFF of segment 0 (whose first line is
// the image's, so its LOFF is the image's).
fixed_grid RealGrid(const Bytes& real) {
  fixed_grid g;
  for (const Bytes& r : RealRecords(real, 0)) {
    if (r[0] != 2 || r.size() < 51) continue;
    const auto be32 = [&](size_t i) {
      return static_cast<int32_t>(static_cast<uint32_t>(r[i]) << 24 | r[i + 1] << 16 | r[i + 2] << 8 | r[i + 3]);
    };
    g.cfac = be32(35);
    g.lfac = be32(39);
    g.coff = be32(43);
    g.loff = be32(47);
  }
  return g;
}

// The inputs: the 16 segments and the C02 image, as files.
std::vector<fs::path> WriteInputs(const fs::path& dir, const Bytes& real) {
  std::vector<fs::path> files;
  for (int s = 0; s < 16; ++s) {
    files.push_back(dir / ("c14_" + std::to_string(s) + ".lrit"));
    // Uncompressed (the image structure's compression byte 0, no Rice record, type 131),
    // so that lrit-decode takes the recording's samples as they are.
    std::vector<Bytes> records;
    for (Bytes& r : RealRecords(real, s)) {
      if (r[0] == 1 && r.size() >= 9) r[8] = 0;
      if (r[0] != 131) records.push_back(std::move(r));
    }
    const Bytes data = s == 8 ? Bytes(real.begin() + kRealHeader, real.end()) : Bytes(kRealColumns * kRealLines, kCount);
    WriteBytes(files.back(), lritgen::LritFile(0, records, data));
  }
  // The visible image: dark in its western half, bright in its eastern.
  Bytes c02(static_cast<size_t>(kC02) * kC02);
  for (size_t i = 0; i < c02.size(); ++i) c02[i] = i % kC02 < kC02 / 2 ? 60 : 220;
  files.push_back(dir / "c02.lrit");
  WriteBytes(files.back(), AbiImage(5, 2, "2019-03-01T19:00:31.0Z", kC02, kC02, c02));
  return files;
}

json Sidecar(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(in, nullptr, false);
}

// The nearest drawn pixel to (column, line) within `radius`, in pixels; radius + 1 when none.
double NearestDrawn(const std::vector<uint8_t>& drawn, int width, double column, double line, int radius) {
  double best = radius + 1;
  for (int y = static_cast<int>(line) - radius; y <= static_cast<int>(line) + radius; ++y) {
    for (int x = static_cast<int>(column) - radius; x <= static_cast<int>(column) + radius; ++x) {
      if (x < 0 || y < 0 || x >= width || y >= width) continue;
      if (drawn[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] == 0) continue;
      best = std::min(best, std::hypot(x - column, y - line));
    }
  }
  return best;
}

// Everything the four handlers make of the full disk and the C02 image under `products`.
void ExpectStationOutputs(const fs::path& products, const Bytes& real, const std::string& errors) {
  const fixed_grid grid = RealGrid(real);
  ASSERT_EQ(grid.cfac, 20425338);
  constexpr int kSide = static_cast<int>(kRealColumns);

  // The original, as grey counts: the real segment's samples where they belong.
  const fs::path original = products / "goes16/ch14" / (std::string(kC14Name) + ".png");
  const picture grey = ReadPicture(original);
  ASSERT_TRUE(grey.ok) << grey.error << "\n" << errors;
  ASSERT_EQ(grey.width, kSide);
  ASSERT_EQ(grey.height, kSide);
  ASSERT_EQ(grey.channels, 1);
  EXPECT_EQ(grey.at(100, 100)[0], kCount);
  EXPECT_TRUE(std::equal(grey.at(0, 8 * kRealLines), grey.at(0, 8 * kRealLines) + kSide, real.data() + kRealHeader));

  // The map: the gradient's colour of each pixel's count, except where the overlay drew.
  // Each count's own colour is the one most of its pixels on the disc have (a majority
  // vote: the overlay covers a few percent); the pixels of another colour are drawn.
  const fs::path map_path = products / "goes16/ch14/map/20190301T190031Z.png";
  const picture map = ReadPicture(map_path);
  ASSERT_TRUE(map.ok) << map.error << "\n" << errors;
  ASSERT_EQ(map.width, kSide);
  ASSERT_EQ(map.height, kSide);
  ASSERT_EQ(map.channels, 3);
  const auto pack = [](const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; };
  // Pixels well inside the disc (4 pixels from its limb every way): where the products'
  // limb and the formulas' might differ by a pixel the count's colour is not asked.
  std::vector<std::pair<double, double>> spans;
  for (int y = 0; y < kSide + 8; ++y) spans.push_back(grid.DiscSpan(y - 4));  // line y: spans[y + 4]
  std::vector<uint8_t> inside(static_cast<size_t>(kSide) * kSide, 0);
  size_t disc = 0;
  for (int y = 0; y < kSide; ++y) {
    const auto [d0, d1] = spans[static_cast<size_t>(y) + 4];
    const double lo = std::max(spans[static_cast<size_t>(y)].first, spans[static_cast<size_t>(y) + 8].first) + 4;
    const double hi = std::min(spans[static_cast<size_t>(y)].second, spans[static_cast<size_t>(y) + 8].second) - 4;
    for (int x = 0; x < kSide; ++x) {
      if (x < d0 || x > d1) continue;
      ++disc;
      inside[static_cast<size_t>(y) * kSide + x] = x >= lo && x <= hi;
    }
  }
  std::array<uint32_t, 256> candidate{}, votes{}, seen{};
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      if (!inside[static_cast<size_t>(y) * kSide + x]) continue;
      const uint8_t count = grey.at(x, y)[0];
      const uint32_t c = pack(map.at(x, y));
      ++seen[count];
      if (votes[count] == 0) {
        candidate[count] = c;
        votes[count] = 1;
      } else {
        if (candidate[count] == c) {
          ++votes[count];
        } else {
          --votes[count];
        }
      }
    }
  }
  std::vector<uint8_t> drawn(static_cast<size_t>(kSide) * kSide, 0);
  size_t drawn_pixels = 0, judged = 0, on_the_way = 0, covered = 0;
  constexpr double kYellow[3] = {255, 255, 0};
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      if (!inside[static_cast<size_t>(y) * kSide + x]) continue;
      const uint8_t count = grey.at(x, y)[0];
      if (seen[count] < 50) continue;  // too few pixels to know the count's own colour
      ++judged;
      const uint8_t* p = map.at(x, y);
      if (pack(p) == candidate[count]) continue;
      ++drawn_pixels;
      drawn[static_cast<size_t>(y) * kSide + x] = 1;
      // Drawn in the overlay's colour: the pixel lies between its own colour and yellow,
      // at the line's coverage (within rounding).
      const double o[3] = {static_cast<double>(candidate[count] >> 16), static_cast<double>(candidate[count] >> 8 & 255),
                           static_cast<double>(candidate[count] & 255)};
      double dot = 0, norm = 0;
      for (int j = 0; j < 3; ++j) {
        dot += (p[j] - o[j]) * (kYellow[j] - o[j]);
        norm += (kYellow[j] - o[j]) * (kYellow[j] - o[j]);
      }
      const double a = norm > 0 ? dot / norm : 0;
      double off = 0;
      for (int j = 0; j < 3; ++j) off += std::pow(p[j] - (o[j] + a * (kYellow[j] - o[j])), 2);
      if (a > 0 && a <= 1.02 && std::sqrt(off) <= 2.5) ++on_the_way;
      if (a >= 0.5) ++covered;
    }
  }
  ASSERT_GT(judged, disc * 9 / 10) << "most of the disc judged";
  const double share = 100.0 * static_cast<double>(drawn_pixels) / static_cast<double>(judged);
  std::printf("overlay: %zu of %zu disc pixels drawn (%.2f %%), %.2f %% of them between their colour and yellow, "
              "%zu at least half covered\n",
              drawn_pixels, judged, share, 100.0 * static_cast<double>(on_the_way) / static_cast<double>(drawn_pixels),
              covered);
  EXPECT_GT(share, 0.1);
  EXPECT_LT(share, 5.0);
  EXPECT_GT(on_the_way, drawn_pixels * 98 / 100) << "drawn in the overlay's colour";
  EXPECT_GT(covered, drawn_pixels / 4);

  // The coast where the formulas put it, and nothing on the open sea.
  struct place {
    const char* name;
    double lon, lat;
    bool coast;
  };
  const place places[] = {{"Cape Canaveral", -80.6, 28.4, true},
                          {"Galveston", -94.8, 29.3, true},
                          {"the Gulf of Mexico", -90.0, 25.0, false},
                          {"the Sargasso Sea", -60.0, 30.0, false}};
  for (const place& s : places) {
    double column = 0, line = 0;
    ASSERT_TRUE(grid.ToPixel(s.lon, s.lat, column, line)) << s.name;
    const double d = NearestDrawn(drawn, kSide, column, line, s.coast ? 10 : 25);
    std::printf("%s at column %.1f line %.1f: nearest drawn pixel %.1f pixels away\n", s.name, column, line, d);
    if (s.coast) {
      EXPECT_LE(d, 3.0) << s.name;
    } else {
      EXPECT_GT(d, 25.0) << s.name;
    }
  }

  // The crop: the box through the formulas, its outline every hundredth of a degree.
  double c0 = 1e9, c1 = -1e9, l0 = 1e9, l1 = -1e9;
  for (int i = 0; i <= 4000; ++i) {
    const double t = i / 4000.0;
    for (const auto& [lon, lat] : {std::pair{-100 + 40 * t, 10.0}, std::pair{-100 + 40 * t, 50.0},
                                   std::pair{-100.0, 10 + 40 * t}, std::pair{-60.0, 10 + 40 * t}}) {
      double c = 0, l = 0;
      ASSERT_TRUE(grid.ToPixel(lon, lat, c, l));
      c0 = std::min(c0, c);
      c1 = std::max(c1, c);
      l0 = std::min(l0, l);
      l1 = std::max(l1, l);
    }
  }
  const picture crop = ReadPicture(products / "crop/ch14_1900.png");
  ASSERT_TRUE(crop.ok) << crop.error << "\n" << errors;
  const double want_width = std::round(c1) - std::round(c0) + 1, want_height = std::round(l1) - std::round(l0) + 1;
  std::printf("crop: %d x %d pixels; the box through the formulas: columns %.2f..%.2f, lines %.2f..%.2f "
              "(%.0f x %.0f)\n",
              crop.width, crop.height, c0, c1, l0, l1, want_width, want_height);
  EXPECT_NEAR(crop.width, want_width, 3);
  EXPECT_NEAR(crop.height, want_height, 3);
  const json crop_side = Sidecar(products / "crop/ch14_1900.json");
  ASSERT_TRUE(crop_side.is_object()) << errors;
  const int x0 = crop_side["window"]["x"], y0 = crop_side["window"]["y"];
  EXPECT_NEAR(x0, std::round(c0), 3);
  EXPECT_NEAR(y0, std::round(l0), 3);
  EXPECT_EQ(crop_side["window"]["width"], crop.width);
  EXPECT_EQ(crop_side["window"]["height"], crop.height);
  // Its pixels are the whole picture's there (grey, in however many channels).
  size_t differ = 0;
  for (int y = 0; y < crop.height; ++y) {
    for (int x = 0; x < crop.width; ++x) {
      if (crop.at(x, y)[0] != grey.at(x0 + x, y0 + y)[0]) ++differ;
    }
  }
  EXPECT_EQ(differ, 0u) << "crop pixels not the original's at the window";

  // The false colour: the smaller image's size, naming both inputs; the visible's bright
  // half brighter than its dark half over the same infrared colour (the generated
  // segments' count): albedo 86 % against 24 %, through the square-root curve.
  const json fc_side = Sidecar(products / "fc/20190301T190031Z.json");
  ASSERT_TRUE(fc_side.is_object()) << errors;
  EXPECT_EQ(fc_side["handler"], "false-colour");
  EXPECT_EQ(fc_side["inputs"][0]["channel"], "ch02");
  EXPECT_EQ(fc_side["inputs"][1]["channel"], "ch14");
  EXPECT_EQ(fc_side["inputs"][1]["image_name"], std::string(kC14Name) + ".png");
  const picture fc = ReadPicture(products / "fc/20190301T190031Z.png");
  ASSERT_TRUE(fc.ok) << fc.error;
  ASSERT_EQ(fc.width, kC02);
  ASSERT_EQ(fc.channels, 3);
  const uint8_t* dark = fc.at(kC02 / 2 - 200, kC02 / 4);
  const uint8_t* bright = fc.at(kC02 / 2 + 200, kC02 / 4);
  EXPECT_GT(2 * (bright[0] + bright[1] + bright[2]), 3 * (dark[0] + dark[1] + dark[2]));
}

// The station's handlers through lrit-products on the files.
TEST(GeoProducts, StationHandlersOnAFullDiskThroughLritProducts) {
  const Bytes real = ReadBytes(RealSegmentPath());
  ASSERT_EQ(real.size(), kRealHeader + kRealColumns * kRealLines);
  output_sandbox box("lrit-products-geo");
  const fs::path config = box.input() / "handlers.toml";
  std::ofstream(config) << kStationHandlers;
  std::vector<std::string> arguments = {"--products-config", config.string(), "--products", box.out().string()};
  for (const fs::path& f : WriteInputs(box.input(), real)) arguments.push_back(f.string());
  process products(LRIT_PRODUCTS_PATH, arguments, box.root(), {});
  ASSERT_EQ(products.ExitCode(300), 0) << products.errors();
  ExpectStationOutputs(box.out(), real, products.errors());
}

// The same through lrit-decode --products-config on a recording of those files.
TEST(GeoProducts, StationHandlersOnAFullDiskThroughLritDecode) {
  const Bytes real = ReadBytes(RealSegmentPath());
  ASSERT_EQ(real.size(), kRealHeader + kRealColumns * kRealLines);
  output_sandbox box("lrit-decode-geo");
  const fs::path config = box.input() / "handlers.toml";
  std::ofstream(config) << kStationHandlers;
  lritgen::Multiplexer mux;
  uint16_t seq = 0, counter = 0;
  for (const fs::path& f : WriteInputs(box.input(), real)) {
    for (const Bytes& p : lritgen::PacketizeFile(ReadBytes(f), 100, seq, counter++)) mux.Add(1, p);
  }
  const fs::path recording = box.input() / "goes.units";
  WriteBytes(recording, lritgen::Concat(mux.DrainAll()));
  const fs::path products = box.out() / "products";
  process decode(LRIT_DECODE_PATH,
                 {"-o", (box.out() / "files").string(), "--products", products.string(), "--products-config",
                  config.string(), recording.string()},
                 box.root(), {});
  ASSERT_EQ(decode.ExitCode(300), 0) << decode.errors();
  ExpectStationOutputs(products, real, decode.errors());
}

// Downscaled and cropped pictures get the full picture's overlay: the crop's rows are the
// whole map's at the window (the overlay drawn from the window's first column), and a
// picture at a quarter of the size has its lines where the formulas put the coast at a
// quarter, as wide (one output pixel) and in the colour asked for.
TEST(GeoProducts, OverlayOfCropsAndDownscaledPictures) {
  const Bytes real = ReadBytes(RealSegmentPath());
  ASSERT_EQ(real.size(), kRealHeader + kRealColumns * kRealLines);
  output_sandbox box("lrit-products-geo-scaled");
  const fs::path config = box.input() / "handlers.toml";
  std::ofstream(config) << R"([[handler]]
name = "whole"
channels = ["ch14"]
output = "gradient"
overlay = { coastlines = true, borders = true, colour = "#ff00ff", width = 1.5 }
name_template = "whole"

[[handler]]
name = "cut"
channels = ["ch14"]
output = "gradient"
crop = { lon = [-100.0, -60.0], lat = [10.0, 50.0] }
overlay = { coastlines = true, borders = true, colour = "#ff00ff", width = 1.5 }
name_template = "cut"

[[handler]]
name = "quarter"
channels = ["ch14"]
output = "gradient"
downscale = 4
overlay = { coastlines = true, borders = true, colour = "#ff00ff", width = 1 }
name_template = "quarter"
)";
  std::vector<std::string> arguments = {"--products-config", config.string(), "--products", box.out().string()};
  std::vector<fs::path> inputs = WriteInputs(box.input(), real);
  inputs.pop_back();  // no C02
  for (const fs::path& f : inputs) arguments.push_back(f.string());
  process products(LRIT_PRODUCTS_PATH, arguments, box.root(), {});
  ASSERT_EQ(products.ExitCode(300), 0) << products.errors();

  const picture whole = ReadPicture(box.out() / "whole.png");
  const picture cut = ReadPicture(box.out() / "cut.png");
  ASSERT_TRUE(whole.ok && cut.ok) << whole.error << cut.error << products.errors();
  const json side = Sidecar(box.out() / "cut.json");
  const int x0 = side["window"]["x"], y0 = side["window"]["y"];
  ASSERT_EQ(cut.width, side["window"]["width"]);
  size_t differ = 0;
  for (int y = 0; y < cut.height; ++y) {
    if (!std::equal(cut.at(0, y), cut.at(0, y) + 3 * cut.width, whole.at(x0, y0 + y))) ++differ;
  }
  EXPECT_EQ(differ, 0u) << "rows of the crop unlike the whole map's at its window";

  // The quarter: 1356 pixels a side; the generated segments' pixels (all one count) are
  // that count's colour but where the overlay drew.
  const picture quarter = ReadPicture(box.out() / "quarter.png");
  ASSERT_TRUE(quarter.ok) << quarter.error;
  ASSERT_EQ(quarter.width, 1356);
  ASSERT_EQ(quarter.height, 1356);
  const fixed_grid grid = RealGrid(real);
  const uint8_t* base = quarter.at(678, 400);  // generated segment 4, 400 km from any coast
  double cb[3] = {static_cast<double>(base[0]), static_cast<double>(base[1]), static_cast<double>(base[2])};
  constexpr double kMagenta[3] = {255, 0, 255};
  std::vector<uint8_t> drawn(static_cast<size_t>(1356) * 1356, 0);
  size_t judged = 0, drawn_pixels = 0, on_the_way = 0;
  for (int y = 0; y < 1356; ++y) {
    if (y * 4 + 3 >= 8 * static_cast<int>(kRealLines) && y * 4 < 9 * static_cast<int>(kRealLines)) continue;
    const auto [a0, a1] = grid.DiscSpan(4 * y + 1.5 - 8);
    const auto [b0, b1] = grid.DiscSpan(4 * y + 1.5 + 8);
    for (int x = 0; x < 1356; ++x) {
      const double c = 4 * x + 1.5;
      if (c - 8 < std::max(a0, b0) || c + 8 > std::min(a1, b1)) continue;
      ++judged;
      const uint8_t* p = quarter.at(x, y);
      if (std::equal(p, p + 3, base)) continue;
      ++drawn_pixels;
      drawn[static_cast<size_t>(y) * 1356 + static_cast<size_t>(x)] = 1;
      double dot = 0, norm = 0, off = 0;
      for (int j = 0; j < 3; ++j) {
        dot += (p[j] - cb[j]) * (kMagenta[j] - cb[j]);
        norm += (kMagenta[j] - cb[j]) * (kMagenta[j] - cb[j]);
      }
      const double a = dot / norm;
      for (int j = 0; j < 3; ++j) off += std::pow(p[j] - (cb[j] + a * (kMagenta[j] - cb[j])), 2);
      if (a > 0 && a <= 1.02 && std::sqrt(off) <= 2.5) ++on_the_way;
    }
  }
  const double share = 100.0 * static_cast<double>(drawn_pixels) / static_cast<double>(judged);
  std::printf("quarter: %zu of %zu disc pixels drawn (%.2f %%)\n", drawn_pixels, judged, share);
  EXPECT_GT(share, 0.1);
  EXPECT_LT(share, 5.0);
  EXPECT_GT(on_the_way, drawn_pixels * 98 / 100) << "drawn in the overlay's colour";
  for (const auto& [name, lon, lat] : {std::tuple{"Cape Canaveral", -80.6, 28.4}, std::tuple{"Galveston", -94.8, 29.3}}) {
    double column = 0, line = 0;
    ASSERT_TRUE(grid.ToPixel(lon, lat, column, line));
    // Output pixel x shows input columns 4x .. 4x + 3, centred at 4x + 1.5.
    const double d = NearestDrawn(drawn, 1356, (column - 1.5) / 4, (line - 1.5) / 4, 5);
    std::printf("quarter: %s nearest drawn pixel %.1f output pixels away\n", name, d);
    EXPECT_LE(d, 1.5) << name;
  }
}

// Without the map data (no gmt-gshhg-low where the map is looked for) the overlay's
// handler is told once, naming the package, and a crop of a box behind the Earth is told
// once naming its handler: each image they take counted as skipped, the other crop and
// the others made, the run not failed.
TEST(GeoProducts, MissingMapDataAndBoxesOffTheDiscAreTheirHandlersErrors) {
  const Bytes real = ReadBytes(RealSegmentPath());
  ASSERT_EQ(real.size(), kRealHeader + kRealColumns * kRealLines);
  output_sandbox box("lrit-products-geo-nomap");
  const fs::path config = box.input() / "handlers.toml";
  std::ofstream(config) << kStationHandlers << R"(
[[handler]]
name = "far-crop"
channels = ["ch14"]
crop = { lon = [100.0, 120.0], lat = [0.0, 20.0] }
name_template = "far"
)";
  const fs::path empty = box.input() / "no-maps";
  fs::create_directories(empty);
  std::vector<std::string> arguments = {"--products-config", config.string(), "--products", box.out().string()};
  std::vector<fs::path> inputs = WriteInputs(box.input(), real);
  inputs.pop_back();  // no C02
  for (const fs::path& f : inputs) arguments.push_back(f.string());
  process products(LRIT_PRODUCTS_PATH, arguments, box.root(), {{"LRIT_GSHHG_DIR", empty.c_str()}});
  ASSERT_EQ(products.ExitCode(300), 0) << products.errors();
  const std::string& errors = products.errors();
  const std::string told = "handler 'c14-map': no map for the overlay: the map file " + empty.string() +
                           "/binned_GSHHS_l.nc is missing: install Debian's gmt-gshhg-low";
  size_t n = 0;
  for (size_t at = errors.find(told); at != std::string::npos; at = errors.find(told, at + 1)) ++n;
  EXPECT_EQ(n, 1u) << errors;
  EXPECT_NE(errors.find("handler 'far-crop': the crop box lon [100, 120], lat [0, 20] is off the Earth's disc"),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find("2 skipped"), std::string::npos) << errors;
  EXPECT_FALSE(fs::exists(box.out() / "far.png"));
  EXPECT_FALSE(fs::exists(box.out() / "goes16/ch14/map")) << errors;
  EXPECT_TRUE(fs::exists(box.out() / "crop/ch14_1900.png")) << errors;
  EXPECT_TRUE(fs::exists(box.out() / "goes16/ch14" / (std::string(kC14Name) + ".png"))) << errors;
}

}  // namespace
}  // namespace lrit_test
