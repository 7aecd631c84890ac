// Products made from files on disk through the products' library: where each lands, its
// sidecar (parsed), its pictures (decoded with libpng), partial images and late segments,
// the product's time from each source, filters, and headers that try to lead outside the
// products folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <zip.h>
#include <nlohmann/json.hpp>

#include "headers/calibration.h"
#include "products/enhance.h"
#include "products/identify.h"
#include "products/layout.h"
#include "products/maker.h"
#include "devtools/lritgen/visible_disk.h"
#include "tests/image/hostile_files.h"
#include "tests/products/goes_files.h"
#include "tests/support/channel_fixture.h"

namespace lrit_test {
namespace {

namespace fs = std::filesystem;
using lrit::products::product_counts;
using lrit::products::products_config;
using lrit::products::ProductMaker;
using nlohmann::json;

// A received time no header gives: 2026-01-02T03:04:05Z.
constexpr int64_t kReceived = 1767323045000;

class ProductsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeScratchDir();
    in_ = root_ / "in";
    out_ = root_ / "products";
    fs::create_directories(in_);
    fs::create_directories(out_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path Put(const std::string& name, const Bytes& bytes) {
    const fs::path p = in_ / name;
    WriteBytes(p, bytes);
    return p;
  }

  // Every file below the products folder, relative to it.
  std::vector<std::string> Products() const {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(out_)) {
      if (e.is_regular_file()) found.push_back(fs::relative(e.path(), out_).string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // How many products' paths hold `part`.
  long Holding(const std::string& part) const {
    const std::vector<std::string> found = Products();
    return std::count_if(found.begin(), found.end(),
                         [&](const std::string& p) { return p.find(part) != std::string::npos; });
  }

  json Sidecar(const std::string& relative) const {
    std::ifstream in(out_ / relative);
    return json::parse(in);
  }

  fs::path root_, in_, out_;
  std::vector<std::string> problems_, lines_;
  lrit::products::product_report report_ = [this](bool problem, const std::string& line) {
    (problem ? problems_ : lines_).push_back(line);
  };
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// The real GOES-16 segment 8 placed among 15 generated ones (all count 100): the whole
// full disk under its satellite, region, channel and date, named by its frame start, the
// real rows where they belong, its sidecar, and beside it the colour image where a count
// on the Earth has its calibrated temperature's colour on the infrared gradient, and
// space is black.
TEST_F(ProductsTest, RealSegmentInASixteenSegmentFullDisk) {
  const Bytes real = ReadBytes(RealSegmentPath());
  ASSERT_FALSE(real.empty()) << RealSegmentPath();
  constexpr uint8_t kCount = 100;
  ProductMaker maker({}, out_.string(), report_);
  for (int s = 0; s < 16; ++s) {
    maker.Add(Put("seg" + std::to_string(s) + ".lrit", RealImageSegment(real, s, kCount)).string(), kReceived);
  }
  maker.Finish();
  const std::string stem = "goes16/fd/ch14/2019-03-01/GOES16_FD_CH14_20190301T190031Z";
  ASSERT_EQ(Products(), (std::vector<std::string>{stem + ".json", stem + ".png", stem + ".thumb.jpg",
                                                  stem + "_enhanced.png"}))
      << Joined(problems_);
  EXPECT_TRUE(problems_.empty()) << Joined(problems_);
  const product_counts n = maker.Counts();
  EXPECT_EQ(n.written, 1u);
  EXPECT_EQ(n.partial, 0u);
  EXPECT_EQ(n.failed, 0u);

  const png_picture grey = ReadPng(out_ / (stem + ".png"));
  ASSERT_TRUE(grey.ok) << grey.error;
  ASSERT_EQ(grey.width, kRealColumns);
  ASSERT_EQ(grey.height, kRealColumns);
  EXPECT_EQ(grey.depth, 8);
  for (size_t y : {size_t{0}, 8 * kRealLines - 1, 8 * kRealLines, 8 * kRealLines + 200, 9 * kRealLines, kRealColumns - 1}) {
    const uint16_t* row = grey.samples.data() + y * kRealColumns;
    if (y >= 8 * kRealLines && y < 9 * kRealLines) {
      const uint8_t* want = real.data() + kRealHeader + (y - 8 * kRealLines) * kRealColumns;
      EXPECT_TRUE(std::equal(row, row + kRealColumns, want)) << "row " << y;
    } else {
      EXPECT_TRUE(std::all_of(row, row + kRealColumns, [](uint16_t v) { return v == kCount; })) << "row " << y;
    }
  }

  const json side = Sidecar(stem + ".json");
  EXPECT_EQ(side["satellite"], "goes16");
  EXPECT_EQ(side["region"], "fd");
  EXPECT_EQ(side["channel"], "ch14");
  EXPECT_EQ(side["instrument"], "fm1");
  EXPECT_EQ(side["time"], "2019-03-01T19:00:31Z");
  EXPECT_EQ(side["time_source"], "ancillary text");
  EXPECT_EQ(side["complete"], true);
  EXPECT_TRUE(side["missing_segments"].empty());
  EXPECT_EQ(side["segments_received"], 16);
  EXPECT_EQ(side["navigation"]["cfac"], 20425338);
  EXPECT_EQ(side["navigation"]["coff"], 2711);
  EXPECT_EQ(side["navigation"]["sub_satellite_longitude"], -75.0);
  EXPECT_EQ(side["calibration"]["name"], "toa_brightness_temperature");
  EXPECT_EQ(side["calibration"]["unit"], "K");
  EXPECT_EQ(side["enhancement"], "infrared");
  EXPECT_EQ(side["source_files"].size(), 16u);

  // The colour of count 100: its temperature in the real record's table, on the gradient.
  const std::string table(real.begin() + 876 + 3, real.begin() + 876 + 3529);
  const auto cal = lrit::ParseCalibration(std::string_view(table));
  ASSERT_TRUE(cal.has_value());
  double kelvin = NAN;
  for (const auto& [count, value] : cal->points) {
    if (count == kCount) kelvin = value;
  }
  ASSERT_FALSE(std::isnan(kelvin)) << "the real table has no count " << int{kCount};
  const auto want = lrit::products::GradientColour(lrit::products::DefaultInfraredGradient(), kelvin);
  png_picture colour = ReadPng(out_ / (stem + "_enhanced.png"));
  ASSERT_TRUE(colour.ok) << colour.error;
  ASSERT_EQ(colour.color_type, PNG_COLOR_TYPE_RGB);
  // ReadPng reads one byte per sample: an RGB row is 3 x width bytes, of which it kept the
  // first `width`: the row's first third of pixels. Column 600 of the disc's centre line
  // is on the Earth; the corner is space, black.
  const size_t on_disc = 2711 * kRealColumns + 3 * 600;
  EXPECT_EQ(colour.samples[on_disc], want[0]);
  EXPECT_EQ(colour.samples[on_disc + 1], want[1]);
  EXPECT_EQ(colour.samples[on_disc + 2], want[2]);
  EXPECT_EQ(colour.samples[0], 0);
  EXPECT_EQ(colour.samples[1], 0);
  EXPECT_EQ(colour.samples[2], 0);
  EXPECT_EQ(side["navigation"]["loff"], 2711) << "the first segment's line offset is the disc's centre line";
}

// Segments 3 and 4 held back: once the stream's clock (the headers' times) has passed the
// timeout without them, the image is written as partial, its sidecar naming them; when
// they come late it is written again, whole, under the same name.
TEST_F(ProductsTest, PartialImageIsWrittenAgainWhenLateSegmentsComplete) {
  products_config config;
  config.segment_timeout_seconds = 60;
  ProductMaker maker(config, out_.string(), report_);
  constexpr int kColumns = 64, kLines = 8;
  const auto segment = [&](int s) {
    return Put("a" + std::to_string(s), AbiSegment(7, s, 6, kColumns, kLines, "2019-03-01T19:00:31.0Z", 13, 200)).string();
  };
  for (int s : {0, 1, 2, 5}) maker.Add(segment(s), kReceived);
  const std::string stem = "goes16/fd/ch13/2019-03-01/GOES16_FD_CH13_20190301T190031Z";
  EXPECT_TRUE(Products().empty()) << "written before its timeout";
  // Another image 30 s later: not yet past the timeout; then one 61 s later.
  maker.Add(Put("b", AbiSegment(8, 0, 1, 16, 4, "2019-03-01T19:01:01.0Z", 2, 9)).string(), kReceived);
  EXPECT_EQ(Holding(stem + ".png"), 0);
  maker.Add(Put("c", AbiSegment(9, 0, 1, 16, 4, "2019-03-01T19:01:32.0Z", 2, 9)).string(), kReceived);
  ASSERT_EQ(Holding(stem + ".png"), 1) << Joined(problems_);
  json side = Sidecar(stem + ".json");
  EXPECT_EQ(side["complete"], false);
  EXPECT_EQ(side["missing_segments"], json::array({3, 4}));
  png_picture partial = ReadPng(out_ / (stem + ".png"));
  ASSERT_TRUE(partial.ok);
  ASSERT_EQ(partial.height, 6u * kLines);
  EXPECT_EQ(partial.samples[3 * kLines * kColumns], 0) << "a missing row is black";
  EXPECT_EQ(partial.samples[0], 200);

  for (int s : {3, 4}) maker.Add(segment(s), kReceived);
  side = Sidecar(stem + ".json");
  EXPECT_EQ(side["complete"], true);
  EXPECT_TRUE(side["missing_segments"].empty());
  png_picture whole = ReadPng(out_ / (stem + ".png"));
  ASSERT_TRUE(whole.ok);
  EXPECT_TRUE(std::all_of(whole.samples.begin(), whole.samples.end(), [](uint16_t v) { return v == 200; }));
  maker.Finish();
  const product_counts n = maker.Counts();
  EXPECT_EQ(n.written, 4u);    // the partial, the whole, the two single-segment images
  EXPECT_EQ(n.partial, 1u);
  EXPECT_EQ(n.rewritten, 1u);
  EXPECT_EQ(n.failed, 0u);
  EXPECT_EQ(Holding("CH13"), 4)
      << "one image, its colour image, its thumbnail and its sidecar: the second writing took "
         "the same names";
}

// The product's time: the ancillary text, else the time stamp, else the time received;
// never a time before 2000 (1958 for a time stamp of day 0, 1970 for an absent one).
TEST(ProductTime, EachSourceInTurn) {
  struct Case {
    const char* what;
    const char* ancillary;  // input: the ancillary text's frame start ("" none)
    int day;                // input: the time stamp's day since 1958 (-1 no time stamp)
    uint32_t ms;            // input: and its milliseconds of the day
    const char* time;       // expected: the product's time
    const char* source;     // expected: where it came from
    const char* stamp;      // expected: the name's {stamp}
  };
  const Case cases[] = {
      {"ancillary wins", "2019-03-01T19:00:31.0Z", 22339, 69313490, "2019-03-01T19:00:31Z", "ancillary text", "20190301T190031Z"},
      {"time stamp", "", 22339, 68431000, "2019-03-01T19:00:31Z", "time stamp", "20190301T190031Z"},
      {"time stamp of day 0", "", 0, 0, "2026-01-02T03:04:05Z", "received", "20260102T030405Z"},
      {"time stamp of 1970", "", 4383, 0, "2026-01-02T03:04:05Z", "received", "20260102T030405Z"},
      {"neither", "", -1, 0, "2026-01-02T03:04:05Z", "received", "20260102T030405Z"},
      {"last millisecond of a year", "", 22279, 86399999, "2018-12-31T23:59:59Z", "time stamp", "20181231T235959Z"},
      {"first of the next", "", 22280, 0, "2019-01-01T00:00:00Z", "time stamp", "20190101T000000Z"},
      {"leap day", "", 22704, 43200000, "2020-02-29T12:00:00Z", "time stamp", "20200229T120000Z"},
      {"ancillary not a time", "Full Disk", 22280, 0, "2019-01-01T00:00:00Z", "time stamp", "20190101T000000Z"},
      {"ancillary of 1970", "1970-01-01T00:00:00Z", 22280, 0, "2019-01-01T00:00:00Z", "time stamp", "20190101T000000Z"},
      {"ancillary across the year", "2019-12-31T23:59:59.9Z", -1, 0, "2019-12-31T23:59:59Z", "ancillary text", "20191231T235959Z"},
      {"milliseconds over a day", "", 22280, 90000000, "2026-01-02T03:04:05Z", "received", "20260102T030405Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Bytes> records = {lritgen::ImageStructure(8, 4, 4, 0), lritgen::Annotation("X.lrit")};
    if (*c.ancillary != '\0') records.push_back(Ancillary(std::string("Time of frame start = ") + c.ancillary));
    if (c.day >= 0) records.push_back(TimeStamp(static_cast<uint16_t>(c.day), c.ms));
    lrit::products::header_area area;
    area.bytes = lritgen::HeaderArea(0, records, 16);
    ASSERT_TRUE(lrit::ParseHeaders(area.bytes, area.headers)) << area.headers.error;
    const auto id = lrit::products::Identify(area, kReceived);
    EXPECT_EQ(lrit::products::IsoTime(id.time_ms), c.time);
    EXPECT_EQ(lrit::products::TimeSourceName(id.source), std::string(c.source));
    EXPECT_EQ(lrit::products::ExpandLayout("{stamp}", id, "png"), c.stamp);
  }
}

// GK-2A's naming convention gives satellite, region and channel, the time stamp the time.
TEST_F(ProductsTest, Gk2aLikeImageIsLaidOutByItsName) {
  ProductMaker maker({}, out_.string(), report_);
  constexpr int kColumns = 32, kLines = 4;
  for (int s = 1; s <= 3; ++s) {
    const std::string name = "IMG_FD_001_IR105_20190722_080006_0" + std::to_string(s) + ".lrit";
    // 2019-07-22 is day 22482 since 1958; 08:00:06.5
    maker.Add(Put(name, lritgen::LritFile(0, {lritgen::ImageStructure(8, kColumns, kLines, 0), lritgen::Annotation(name),
                                             TimeStamp(22482, 28806500), Gk2aSegment(s, 3, 1 + (s - 1) * kLines)},
                                          Bytes(kColumns * kLines, static_cast<uint8_t>(s * 50))))
                  .string(),
              kReceived);
  }
  maker.Finish();
  const std::string stem = "gk2a/fd/ir105/2019-07-22/GK2A_FD_IR105_20190722T080006Z";
  const std::vector<std::string> found = Products();
  ASSERT_TRUE(std::find(found.begin(), found.end(), stem + ".png") != found.end()) << Joined(found) << Joined(problems_);
  const json side = Sidecar(stem + ".json");
  EXPECT_EQ(side["satellite"], "gk2a");
  EXPECT_EQ(side["time_source"], "time stamp");
  EXPECT_EQ(side["complete"], true);
  const png_picture p = ReadPng(out_ / (stem + ".png"));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.height, 3u * kLines);
  EXPECT_EQ(p.samples.back(), 150);
}

// A filter by channel leaves out every segment of another channel's image, counted once.
TEST_F(ProductsTest, FilteredImageCountsOnceAndWritesNothing) {
  products_config config;
  config.channels = {"ch02"};
  ProductMaker maker(config, out_.string(), report_);
  for (int s = 0; s < 4; ++s) {
    maker.Add(Put("f" + std::to_string(s), AbiSegment(5, s, 4, 16, 4, "2019-03-01T19:00:31.0Z", 14, 1)).string(), kReceived);
  }
  maker.Add(Put("g", AbiSegment(6, 0, 1, 16, 4, "2019-03-01T19:00:31.0Z", 2, 1)).string(), kReceived);
  maker.Finish();
  const product_counts n = maker.Counts();
  EXPECT_EQ(n.filtered, 1u);
  EXPECT_EQ(n.written, 1u);
  for (const std::string& p : Products()) EXPECT_NE(p.find("ch02"), std::string::npos) << p;
}

// Headers that name paths: every product stays inside the products folder, a file
// already at a product's name (or a link there) that the maker did not write is left as
// it is and the product takes a free name beside it.
TEST_F(ProductsTest, HostileHeadersNeverLeadOutsideTheFolder) {
  ProductMaker maker({}, out_.string(), report_);
  const std::string ancillary =
      "Time of frame start = 2019-03-01T19:00:31.0Z;Satellite = ../../..;Channel = /etc/passwd;Region = ..";
  maker.Add(Put("h1", lritgen::LritFile(0, {lritgen::ImageStructure(8, 8, 2, 0), lritgen::Annotation("../../escape.lrit"),
                                            Ancillary(ancillary)},
                                        Bytes(16, 7)))
                .string(),
            kReceived);
  // A file and a link to a file outside at the names the next product would take.
  const std::string stem = "goes16/fd/ch14/2019-03-01/GOES16_FD_CH14_20190301T190031Z";
  fs::create_directories(out_ / "goes16/fd/ch14/2019-03-01");
  WriteBytes(out_ / (stem + ".png"), Bytes{'m', 'i', 'n', 'e'});
  WriteBytes(root_ / "outside", Bytes{'o', 'u', 't'});
  fs::create_symlink(root_ / "outside", out_ / (stem + "-1.png"));
  maker.Add(Put("h2", AbiSegment(3, 0, 1, 8, 2, "2019-03-01T19:00:31.0Z", 14, 9)).string(), kReceived);
  maker.Finish();

  for (const auto& e : fs::recursive_directory_iterator(root_)) {
    const fs::path rel = fs::relative(e.path(), root_);
    const std::string first = rel.begin()->string();
    EXPECT_TRUE(first == "in" || first == "products" || first == "outside") << rel;
  }
  const std::vector<std::string> found = Products();
  EXPECT_TRUE(std::find(found.begin(), found.end(), "unknown/unknown/etcpasswd/2019-03-01/UNKNOWN_UNKNOWN_ETCPASSWD_20190301T190031Z.png") != found.end() ||
              std::find(found.begin(), found.end(), "unknown/unknown/unknown/2019-03-01/UNKNOWN_UNKNOWN_UNKNOWN_20190301T190031Z.png") != found.end())
      << Joined(found);
  EXPECT_EQ(ReadText(out_ / (stem + ".png")), "mine");
  EXPECT_EQ(ReadText(root_ / "outside"), "out");
  EXPECT_TRUE(fs::exists(out_ / (stem + "-2.png"))) << Joined(found);
  EXPECT_EQ(Sidecar(stem + "-2.json")["channel"], "ch14");
}

// Layout templates: fields checked, and no template leads outside the folder.
TEST(ProductLayout, TemplatesAreCheckedAndKeptInside) {
  struct Case {
    const char* layout;  // input
    bool ok;             // expected: CheckLayout accepts it
    const char* path;    // expected: the path of a GOES-16 C14 product ("" when refused)
  };
  const Case cases[] = {
      {"{satellite}/{region}/{channel}/{date}/{SATELLITE}_{REGION}_{CHANNEL}_{stamp}.{ext}", true,
       "goes16/fd/ch14/2019-03-01/GOES16_FD_CH14_20190301T190031Z.png"},
      {"{year}/{month}/{day}/{hour}{minute}{second}_{channel}.{ext}", true, "2019/03/01/190031_ch14.png"},
      {"../../{channel}.{ext}", true, "ch14.png"},
      {"/abs/./{time}.{ext}", true, "abs/190031.png"},
      {"{nope}.{ext}", false, ""},
      {"{channel", false, ""},
      {"{channel}/", false, ""},
  };
  lrit::products::product_identity id;
  id.satellite = "goes16";
  id.region = "fd";
  id.channel = "ch14";
  id.time_ms = lrit::products::ParseIsoTime("2019-03-01T19:00:31Z");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    EXPECT_EQ(lrit::products::CheckLayout(c.layout).ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(lrit::products::ExpandLayout(c.layout, id, "png"), c.path);
    }
  }
}


// The first row of a JPEG file decoded with libjpeg, and its size.
struct jpeg_picture {
  bool ok = false;
  unsigned width = 0, height = 0, components = 0;
  std::vector<uint8_t> first_row;
};
jpeg_picture ReadJpeg(const fs::path& path) {
  jpeg_picture p;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return p;
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, f);
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  p.width = info.output_width;
  p.height = info.output_height;
  p.components = static_cast<unsigned>(info.output_components);
  std::vector<uint8_t> row(static_cast<size_t>(p.width) * p.components);
  for (unsigned y = 0; y < p.height; ++y) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&info, &r, 1);
    if (y == 0) p.first_row = row;
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(f);
  p.ok = true;
  return p;
}

// JPEG at a quarter of the size: the pictures decode with libjpeg at the size asked,
// grey and colour, a flat image staying flat.
TEST_F(ProductsTest, JpegDownscaledPictures) {
  products_config config;
  config.image_format = "jpeg";
  config.downscale = 4;
  ProductMaker maker(config, out_.string(), report_);
  for (int s = 0; s < 2; ++s) {
    maker.Add(Put("j" + std::to_string(s), AbiSegment(21, s, 2, 64, 16, "2019-03-01T19:00:31.0Z", 14, 200)).string(),
              kReceived);
  }
  maker.Finish();
  const std::string stem = "goes16/fd/ch14/2019-03-01/GOES16_FD_CH14_20190301T190031Z";
  const jpeg_picture grey = ReadJpeg(out_ / (stem + ".jpg"));
  ASSERT_TRUE(grey.ok) << Joined(Products()) << Joined(problems_);
  EXPECT_EQ(grey.width, 16u);
  EXPECT_EQ(grey.height, 8u);
  EXPECT_EQ(grey.components, 1u);
  for (uint8_t v : grey.first_row) EXPECT_NEAR(v, 200, 2);
  const jpeg_picture colour = ReadJpeg(out_ / (stem + "_enhanced.jpg"));
  ASSERT_TRUE(colour.ok);
  EXPECT_EQ(colour.components, 3u);
  const json side = Sidecar(stem + ".json");
  EXPECT_EQ(side["width"], 16);
  EXPECT_EQ(side["full_width"], 64);
  EXPECT_EQ(side["downscale"], 4);
  EXPECT_EQ(side["image"], "GOES16_FD_CH14_20190301T190031Z.jpg");
}


// The image bounds hold through products: files whose headers announce pictures their data
// cannot fill write nothing, and each is counted as failed (or skipped, when it cannot be
// read here at all), never as a product.
TEST_F(ProductsTest, HostileImagesWriteNothing) {
  struct Case {
    const char* what;
    Bytes file;  // input
  };
  const Case cases[] = {
      {"NOAA segment announcing 65535 x 65535", NoaaPictureBomb()},
      {"JPEG announcing 65500 x 65500 in 338 bytes", JpegBomb()},
      {"GK-2A segment 1 of 255 announcing 65535 x 65535", Gk2aSegmentBomb()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    problems_.clear();
    fs::remove_all(out_);
    fs::create_directories(out_);
    ProductMaker maker({}, out_.string(), report_);
    maker.Add(Put("bomb.lrit", c.file).string(), kReceived);
    maker.Finish();
    const product_counts n = maker.Counts();
    EXPECT_EQ(n.written, 0u);
    EXPECT_EQ(n.failed + n.skipped, 1u) << Joined(problems_);
    EXPECT_FALSE(problems_.empty());
    EXPECT_TRUE(Products().empty()) << Joined(Products());
  }
}


// GK-2A's lossy segments are JPEG streams (compression 2): put together into one picture
// by the assembler, not kept as pictures of their own.
TEST_F(ProductsTest, Gk2aJpegSegmentsMakeOnePicture) {
  ProductMaker maker({}, out_.string(), report_);
  constexpr int kColumns = 32, kLines = 8;
  for (int s = 1; s <= 2; ++s) {
    const std::string name = "IMG_FD_002_WV063_20190722_080006_0" + std::to_string(s) + ".lrit";
    const Bytes jpeg = Jpeg(std::vector<uint8_t>(kColumns * kLines, static_cast<uint8_t>(s * 100)), kColumns, kLines);
    maker.Add(Put(name, lritgen::LritFile(0, {lritgen::ImageStructure(8, kColumns, kLines, 2), lritgen::Annotation(name),
                                             TimeStamp(22482, 28806500), Gk2aSegment(s, 2, 1 + (s - 1) * kLines)},
                                          jpeg))
                  .string(),
              kReceived);
  }
  maker.Finish();
  const std::string stem = "gk2a/fd/wv063/2019-07-22/GK2A_FD_WV063_20190722T080006Z";
  const png_picture p = ReadPng(out_ / (stem + ".png"));
  ASSERT_TRUE(p.ok) << Joined(Products()) << Joined(problems_);
  EXPECT_EQ(p.height, 2u * kLines);
  EXPECT_NEAR(p.samples.front(), 100, 2);
  EXPECT_NEAR(p.samples.back(), 200, 2);
  EXPECT_EQ(maker.Counts().written, 1u);
}


// Header texts that are not UTF-8 (a projection name of raw bytes) still give a sidecar
// JSON that parses, the bytes replaced.
TEST_F(ProductsTest, SidecarOfBytesThatAreNotText) {
  Bytes nav = {'G', 'E', 'O', 'S', '(', 0xFF, 0xFE, ')'};
  nav.resize(32 + 16, 0);
  ProductMaker maker({}, out_.string(), report_);
  maker.Add(Put("n", lritgen::LritFile(0, {lritgen::ImageStructure(8, 8, 2, 0), lritgen::Record(2, nav),
                                           lritgen::Annotation("NAV.lrit"), TimeStamp(22339, 0)},
                                       Bytes(16, 1)))
                .string(),
            kReceived);
  maker.Finish();
  const std::string sidecar = "unknown/unknown/unknown/2019-03-01/UNKNOWN_UNKNOWN_UNKNOWN_20190301T000000Z.json";
  ASSERT_TRUE(fs::exists(out_ / sidecar)) << Joined(Products()) << Joined(problems_);
  const json side = Sidecar(sidecar);
  EXPECT_EQ(side["navigation"]["projection"], "GEOS(\xEF\xBF\xBD\xEF\xBF\xBD)");
  EXPECT_EQ(maker.Counts().failed, 0u);
}


// At the end of the input an image still missing segments is written as partial, at once
// and whatever the timeout, its sidecar naming what is missing.
TEST_F(ProductsTest, PartialImageAtTheEnd) {
  ProductMaker maker({}, out_.string(), report_);
  for (int s : {0, 1, 3}) {
    maker.Add(Put("e" + std::to_string(s), AbiSegment(41, s, 4, 16, 4, "2019-03-01T19:00:31.0Z", 8, 90)).string(),
              kReceived);
  }
  EXPECT_TRUE(Products().empty());
  maker.Finish();
  const json side = Sidecar("goes16/fd/ch08/2019-03-01/GOES16_FD_CH08_20190301T190031Z.json");
  EXPECT_EQ(side["complete"], false);
  EXPECT_EQ(side["missing_segments"], json::array({2}));
  EXPECT_EQ(maker.Counts().partial, 1u);
  EXPECT_NE(Joined(problems_).find("missing segment 2"), std::string::npos) << Joined(problems_);
}


// Every product event told, kept as it came.
class RecordingConsumer : public lrit::ProductEventConsumer {
 public:
  void OnProductEvent(const lrit::product_event& event) override { events.push_back(event); }
  std::vector<lrit::product_event> events;
};

// A text file (file type 2) named `annotation`.
Bytes TextFile(const std::string& annotation, const std::string& text) {
  return lritgen::LritFile(2, {lritgen::Annotation(annotation), TimeStamp(22339, 68431000)},
                           Bytes(text.begin(), text.end()));
}

// Every product written is one event whose files are on disk, and every file on disk is
// some event's; run again into the same folder, the same files are written again in
// their places (told as rewritten), never as copies beside them.
TEST_F(ProductsTest, EventsTellEveryProductAndReRunsReplaceTheirOwn) {
  std::vector<fs::path> inputs;
  for (int s = 0; s < 2; ++s) {
    inputs.push_back(Put("seg" + std::to_string(s), AbiSegment(61, s, 2, 32, 8, "2019-03-01T19:00:31.0Z", 14, 90)));
  }
  inputs.push_back(Put("notice", TextFile("NOTICE.TXT", "Service notice.\n")));
  Bytes dcs(64, ' ');
  inputs.push_back(Put("dcs", lritgen::LritFile(130, {lritgen::Annotation("pH-19060191005-A.dcs"), TimeStamp(22339, 68431000)}, dcs)));

  std::vector<std::string> first_run;
  for (const bool again : {false, true}) {
    SCOPED_TRACE(again ? "second run" : "first run");
    RecordingConsumer events;
    ProductMaker maker({}, out_.string(), report_);
    maker.AddListener(events);
    for (const fs::path& p : inputs) maker.Add(p.string(), kReceived);
    maker.Finish();
    ASSERT_EQ(events.events.size(), 3u) << Joined(problems_);
    std::vector<std::string> told;
    for (const lrit::product_event& e : events.events) {
      SCOPED_TRACE(e.path);
      EXPECT_EQ(e.rewritten, again);
      EXPECT_TRUE(e.complete);
      EXPECT_EQ(e.time_ms, lrit::products::ParseIsoTime("2019-03-01T19:00:31Z"));
      for (const std::string* p : {&e.path, &e.enhanced, &e.thumbnail, &e.sidecar}) {
        if (p->empty()) continue;
        EXPECT_EQ(p->find('\\'), std::string::npos);
        EXPECT_TRUE(fs::is_regular_file(out_ / *p)) << *p;
        told.push_back(*p);
      }
    }
    const lrit::product_event& image = events.events[0];
    EXPECT_EQ(image.kind, "image");
    EXPECT_EQ(image.satellite, "goes16");
    EXPECT_EQ(image.region, "fd");
    EXPECT_EQ(image.channel, "ch14");
    const std::string stem = "goes16/fd/ch14/2019-03-01/GOES16_FD_CH14_20190301T190031Z";
    EXPECT_EQ(image.path, stem + ".png");
    EXPECT_EQ(image.enhanced, stem + "_enhanced.png");
    EXPECT_EQ(image.thumbnail, stem + ".thumb.jpg");
    EXPECT_EQ(image.sidecar, stem + ".json");
    EXPECT_EQ(Sidecar(image.sidecar)["thumbnail"], "GOES16_FD_CH14_20190301T190031Z.thumb.jpg");
    EXPECT_EQ(events.events[1].kind, "text");
    EXPECT_EQ(events.events[1].path, "unknown/unknown/text/2019-03-01/NOTICE.txt");
    EXPECT_EQ(events.events[1].sidecar, "");
    EXPECT_EQ(events.events[2].kind, "dcs");
    EXPECT_EQ(events.events[2].path, "unknown/unknown/dcs/2019-03-01/pH-19060191005-A.dcs");
    EXPECT_EQ(events.events[2].sidecar, "unknown/unknown/dcs/2019-03-01/pH-19060191005-A.json");
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, Products()) << "every file on disk is a product told";
    if (!again) first_run = Products();
    EXPECT_EQ(Products(), first_run) << "the second run wrote in the first one's places";
    EXPECT_EQ(maker.Counts().rewritten, again ? 3u : 0u);
    EXPECT_EQ(maker.Counts().written, 3u);
  }
}

// What a re-run replaces: only its own earlier product. A sidecar at the product's name
// that names another image, or a text file there with other bytes, keeps its files; the
// product takes a free name beside them.
TEST_F(ProductsTest, ReRunsNeverReplaceAnotherProduct) {
  const std::string stem = "goes16/fd/ch14/2019-03-01/GOES16_FD_CH14_20190301T190031Z";
  fs::create_directories(out_ / "goes16/fd/ch14/2019-03-01");
  const std::string foreign = R"({"image_name": "ANOTHER_IMAGE.png", "image": "GOES16_FD_CH14_20190301T190031Z.png"})";
  WriteBytes(out_ / (stem + ".json"), Bytes(foreign.begin(), foreign.end()));
  WriteBytes(out_ / (stem + ".png"), Bytes{'o', 'l', 'd'});
  fs::create_directories(out_ / "unknown/unknown/text/2019-03-01");
  WriteBytes(out_ / "unknown/unknown/text/2019-03-01/NOTICE.txt", Bytes{'o', 't', 'h', 'e', 'r'});
  ProductMaker maker({}, out_.string(), report_);
  maker.Add(Put("one", AbiSegment(62, 0, 1, 16, 4, "2019-03-01T19:00:31.0Z", 14, 9)).string(), kReceived);
  maker.Add(Put("notice", TextFile("NOTICE.TXT", "Service notice.\n")).string(), kReceived);
  maker.Finish();
  EXPECT_EQ(ReadText(out_ / (stem + ".png")), "old");
  EXPECT_EQ(ReadText(out_ / (stem + ".json")), foreign);
  EXPECT_TRUE(fs::exists(out_ / (stem + "-1.png"))) << Joined(Products());
  EXPECT_EQ(ReadText(out_ / "unknown/unknown/text/2019-03-01/NOTICE.txt"), "other");
  EXPECT_EQ(ReadText(out_ / "unknown/unknown/text/2019-03-01/NOTICE-1.txt"), "Service notice.\n");
  EXPECT_EQ(maker.Counts().rewritten, 0u);
}

// The sidecar at an image's name decides whether the files there are the image's own
// earlier writing: one naming the same image, or one written before sidecars named their
// image with the same satellite, region, channel and time, is replaced in its place; any
// other is kept and the image goes beside it.
TEST_F(ProductsTest, SidecarSaysWhetherTheFilesThereAreTheSameImage) {
  const std::string stem = "goes16/fd/ch14/2019-03-01/GOES16_FD_CH14_20190301T190031Z";
  const std::string image = "OR_ABI-L2-CMIPF-M6C14_G16_s63.png";
  struct Case {
    const char* what;
    std::string sidecar;  // input: the sidecar already at the image's name
    bool replaced;        // expected
  };
  const Case cases[] = {
      {"the same image", R"({"image_name": ")" + image + R"(", "image": "GOES16_FD_CH14_20190301T190031Z.png"})", true},
      {"another image", R"({"image_name": "OTHER.png", "image": "GOES16_FD_CH14_20190301T190031Z.png"})", false},
      {"an older sidecar of the same product",
       R"({"satellite": "goes16", "region": "fd", "channel": "ch14", "time": "2019-03-01T19:00:31Z", "image": "GOES16_FD_CH14_20190301T190031Z.png"})",
       true},
      {"an older sidecar of another time",
       R"({"satellite": "goes16", "region": "fd", "channel": "ch14", "time": "2019-03-01T19:10:31Z", "image": "GOES16_FD_CH14_20190301T190031Z.png"})",
       false},
      {"not JSON", "{\"image_name\": ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    fs::create_directories(out_ / "goes16/fd/ch14/2019-03-01");
    WriteBytes(out_ / (stem + ".json"), Bytes(c.sidecar.begin(), c.sidecar.end()));
    WriteBytes(out_ / (stem + ".png"), Bytes{'o', 'l', 'd'});
    ProductMaker maker({}, out_.string(), report_);
    maker.Add(Put("one", AbiSegment(63, 0, 1, 16, 4, "2019-03-01T19:00:31.0Z", 14, 9)).string(), kReceived);
    maker.Finish();
    EXPECT_EQ(ReadPng(out_ / (stem + ".png")).ok, c.replaced) << Joined(Products());
    EXPECT_EQ(fs::exists(out_ / (stem + "-1.png")), !c.replaced) << Joined(Products());
    EXPECT_EQ(maker.Counts().rewritten, c.replaced ? 1u : 0u);
    if (!c.replaced) {
      EXPECT_EQ(ReadText(out_ / (stem + ".json")), c.sidecar);
    }
  }
}

// An image a run left partial (segments 0-7 of 16) takes, in a later run that gets
// segments 9-15, the earlier segments its sidecar lists: one picture missing only
// segment 8, in its place. Only from folders the later run reads: the earlier files'
// folder given (or a file of it), else the later run's picture holds its own segments.
TEST_F(ProductsTest, LaterRunTakesTheSegmentsAnEarlierOneHad) {
  constexpr int kColumns = 16, kLines = 4, kSegments = 16;
  const auto segment = [&](const std::string& folder, int s) {
    fs::create_directories(in_ / folder);
    return Put(folder + "/s" + std::to_string(s),
               AbiSegment(71, s, kSegments, kColumns, kLines, "2019-03-01T19:00:31.0Z", 13, static_cast<uint8_t>(10 + s)))
        .string();
  };
  struct Case {
    const char* what;
    bool allowed;               // input: the later run reads the earlier files' folder
    std::vector<int> missing;   // expected: the segments the picture lacks
  };
  const Case cases[] = {
      {"earlier folder read", true, {8}},
      {"earlier folder not read", false, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  const std::string stem = "goes16/fd/ch13/2019-03-01/GOES16_FD_CH13_20190301T190031Z";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    fs::create_directories(out_);
    {
      ProductMaker earlier({}, out_.string(), report_);
      for (int s = 0; s < 8; ++s) earlier.Add(segment("early", s), kReceived);
      earlier.Finish();
    }
    ASSERT_EQ(Sidecar(stem + ".json")["segments_received"], 8) << Joined(problems_);
    ProductMaker later({}, out_.string(), report_);
    if (c.allowed) later.AllowSources((in_ / "early").string());
    for (int s = 9; s < kSegments; ++s) later.Add(segment("late", s), kReceived);
    later.Finish();
    EXPECT_EQ(Holding(".png"), 2) << "one picture and its colour picture: " << Joined(Products());
    const json side = Sidecar(stem + ".json");
    EXPECT_EQ(side["missing_segments"], json(c.missing)) << Joined(problems_);
    EXPECT_EQ(later.Counts().rewritten, 1u);
    const png_picture p = ReadPng(out_ / (stem + ".png"));
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.height, static_cast<uint32_t>(kSegments * kLines));
    for (int s = 0; s < kSegments; ++s) {
      const bool in = std::find(c.missing.begin(), c.missing.end(), s) == c.missing.end();
      EXPECT_EQ(p.samples[static_cast<size_t>(s * kLines * kColumns)], in ? 10 + s : 0) << "segment " << s;
    }
  }
}

// An EMWIN zip's members each keep their own name (and extension) in the dated folder,
// one event each; a member naming a path lands in the folder all the same.
TEST_F(ProductsTest, ZipMembersKeepTheirOwnNames) {
  const fs::path zip_path = root_ / "emwin.zip";
  int error = 0;
  zip_t* z = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  const std::vector<std::pair<std::string, std::string>> members = {
      {"A_WDUS52KMOB011915_C_KWIN_20190301191500_123456-2-FFWMOBAL.TXT", "FLASH FLOOD WARNING"},
      {"RADAR.GIF", "GIF89a..."},
      {"README", "no extension"},
      {"../../escape.txt", "a path"}};
  for (const auto& [name, bytes] : members) {
    zip_source_t* source = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    ASSERT_GE(zip_file_add(z, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << zip_strerror(z);
  }
  ASSERT_EQ(zip_close(z), 0);
  products_config config;
  config.emwin_text = true;
  RecordingConsumer events;
  ProductMaker maker(config, out_.string(), report_);
  maker.AddListener(events);
  maker.Add(Put("emwin", lritgen::LritFile(214, {lritgen::Annotation("Z_EMWIN.ZIP"), TimeStamp(22339, 68431000)},
                                           ReadBytes(zip_path)))
                .string(),
            kReceived);
  maker.Finish();
  const std::string folder = "unknown/unknown/emwin/2019-03-01/";
  const std::vector<std::string> expected = {
      folder + "A_WDUS52KMOB011915_C_KWIN_20190301191500_123456-2-FFWMOBAL.TXT", folder + "RADAR.GIF",
      folder + "README", folder + "escape.txt"};
  std::vector<std::string> sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(Products(), sorted) << Joined(problems_);
  ASSERT_EQ(events.events.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(events.events[i].path, expected[i]);
    EXPECT_EQ(events.events[i].kind, "emwin");
    EXPECT_EQ(ReadText(out_ / expected[i]), members[i].second);
  }
  EXPECT_EQ(maker.Counts().written, expected.size()) << "each member a product of its own";
}

// Within one long run too: an image written partial and forgotten (quiet for four
// timeouts) takes, when its late segment comes, the segments it had: one whole picture,
// not the late segment alone in its place.
TEST_F(ProductsTest, LateSegmentAfterTheImageWasForgottenJoinsItsSegments) {
  products_config config;
  config.segment_timeout_seconds = 60;
  ProductMaker maker(config, out_.string(), report_);
  const auto segment = [&](int s) {
    return Put("f" + std::to_string(s), AbiSegment(75, s, 3, 16, 4, "2019-03-01T19:00:31.0Z", 13, 40)).string();
  };
  maker.Add(segment(0), kReceived);
  maker.Add(segment(1), kReceived);
  // Other images move the stream's clock: past the timeout, then past four.
  maker.Add(Put("x", AbiSegment(76, 0, 1, 16, 4, "2019-03-01T19:01:32.0Z", 2, 9)).string(), kReceived);
  maker.Add(Put("y", AbiSegment(77, 0, 1, 16, 4, "2019-03-01T19:06:32.0Z", 2, 9)).string(), kReceived);
  const std::string stem = "goes16/fd/ch13/2019-03-01/GOES16_FD_CH13_20190301T190031Z";
  ASSERT_EQ(Sidecar(stem + ".json")["segments_received"], 2) << Joined(problems_);
  maker.Add(segment(2), kReceived);
  maker.Finish();
  const json side = Sidecar(stem + ".json");
  EXPECT_EQ(side["complete"], true) << Joined(lines_);
  EXPECT_EQ(side["segments_received"], 3);
  const png_picture p = ReadPng(out_ / (stem + ".png"));
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(std::all_of(p.samples.begin(), p.samples.end(), [](uint16_t v) { return v == 40; }));
}

// Texts keep their annotation's name, made safe: whatever the annotation holds (path
// separators, "..", control bytes, a leading dot, more than a file system's name), the
// text lands as one file in its dated folder and nothing leaves the products folder.
TEST_F(ProductsTest, TextNamesFromHostileAnnotationsStayInTheirFolder) {
  struct Case {
    std::string annotation;  // input
    std::string name;        // expected: the file's name ("" any safe name)
  };
  const Case cases[] = {
      {"NOTICE.TXT", "NOTICE.txt"},
      {"MESSAGE.lrit", "MESSAGE.txt"},
      {"../../../../etc/passwd", ""},
      {"a/b\\c/../d.txt", ""},
      {"..", ""},
      {".hidden", ""},
      {std::string("ctl\x01\x1f\x7f\n.txt", 10), ""},
      {std::string(400, 'L') + ".txt", ""},
      {"", "UNKNOWN_UNKNOWN_TEXT_20190301T190031Z.txt"},
  };
  const fs::path folder = out_ / "unknown/unknown/text/2019-03-01";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.annotation);
    fs::remove_all(out_);
    fs::create_directories(out_);
    ProductMaker maker({}, out_.string(), report_);
    maker.Add(Put("t", TextFile(c.annotation, "text of " + c.annotation)).string(), kReceived);
    maker.Finish();
    const std::vector<std::string> found = Products();
    ASSERT_EQ(found.size(), 1u) << Joined(found) << Joined(problems_);
    const fs::path product = out_ / found[0];
    EXPECT_EQ(product.parent_path(), folder) << found[0];
    const std::string name = product.filename().string();
    if (!c.name.empty()) {
      EXPECT_EQ(name, c.name);
    }
    EXPECT_NE(name[0], '.');
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(std::none_of(name.begin(), name.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F; }));
    EXPECT_EQ(ReadText(product), "text of " + c.annotation);
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      const std::string first = fs::relative(e.path(), root_).begin()->string();
      EXPECT_TRUE(first == "in" || first == "products") << e.path();
    }
  }
}

// Where the navigation tells space from the Earth, space is black in the infrared colour
// picture too (the gradient would give the cold of space white), the disc coloured.
TEST_F(ProductsTest, SpaceIsBlackInTheInfraredPicture) {
  constexpr int kSize = 64;
  // A 64 x 64 full disk at 0.55 degrees a pixel: the Earth's disc 32 pixels across.
  const Bytes nav = lritgen::NavigationRecord("GEOS(-75.0)", 120000, 120000, 32, 32);
  ProductMaker maker({}, out_.string(), report_);
  maker.Add(Put("ir", AbiSegment(81, 0, 1, kSize, kSize, "2019-03-01T19:00:31.0Z", 14, 200, "Full Disk", {nav})).string(),
            kReceived);
  maker.Finish();
  const std::string stem = "goes16/fd/ch14/2019-03-01/GOES16_FD_CH14_20190301T190031Z";
  png_picture colour = ReadPng(out_ / (stem + "_enhanced.png"));
  ASSERT_TRUE(colour.ok) << colour.error << Joined(problems_);
  // ReadPng keeps the first `width` bytes of each RGB row: the first third of the row.
  const auto pixel = [&](int x, int y) {
    const size_t at = static_cast<size_t>(y) * kSize + 3 * static_cast<size_t>(x);
    return std::array<uint16_t, 3>{colour.samples[at], colour.samples[at + 1], colour.samples[at + 2]};
  };
  EXPECT_EQ(pixel(0, 0), (std::array<uint16_t, 3>{0, 0, 0})) << "the corner is space";
  EXPECT_EQ(pixel(2, 32), (std::array<uint16_t, 3>{0, 0, 0})) << "beyond the limb";
  const auto want = lrit::products::GradientColour(lrit::products::DefaultInfraredGradient(), 330.0 - 200 * 150.0 / 255);
  EXPECT_EQ(pixel(20, 32), (std::array<uint16_t, 3>{want[0], want[1], want[2]})) << "on the disc";
  const png_picture grey = ReadPng(out_ / (stem + ".png"));
  ASSERT_TRUE(grey.ok);
  EXPECT_EQ(grey.samples[0], 200) << "the grey picture keeps every count";
}

// The size of a file, and the disc's and space's grey levels of a decoded picture.
struct disc_figures {
  double disc_median = 0;
  int space_max = 0;
};
disc_figures Figures(const std::vector<uint16_t>& samples, int size, int step, int factor) {
  std::vector<uint16_t> disc;
  disc_figures f;
  for (int y = 0; y < size; y += step) {
    for (int x = 0; x < size; x += step) {
      // The picture's pixel covers full-disk pixels from (x, y) * factor; a margin of a
      // few of them keeps the limb's own pixels out of either side.
      const double cx = (x + 0.5) * factor, cy = (y + 0.5) * factor, m = 3.0 * factor;
      const bool inside = lritgen::DiskSeesEarth(cx - m, cy) && lritgen::DiskSeesEarth(cx + m, cy) &&
                          lritgen::DiskSeesEarth(cx, cy - m) && lritgen::DiskSeesEarth(cx, cy + m);
      const bool outside = !lritgen::DiskSeesEarth(cx - m, cy) && !lritgen::DiskSeesEarth(cx + m, cy) &&
                           !lritgen::DiskSeesEarth(cx, cy - m) && !lritgen::DiskSeesEarth(cx, cy + m);
      const uint16_t v = samples[static_cast<size_t>(y) * size + x];
      if (inside) disc.push_back(v);
      if (outside) f.space_max = std::max<int>(f.space_max, v);
    }
  }
  std::nth_element(disc.begin(), disc.begin() + static_cast<long>(disc.size() / 2), disc.end());
  f.disc_median = disc.empty() ? 0 : disc[disc.size() / 2];
  return f;
}

// A band 2 full disk as GOES-16's LRIT sends it (space at count 255, the disc dim, its
// median count in the 20s): the grey picture is as dim as the counts, the enhanced one
// looks like daylight (square root of the albedo, white at the disc's brightest
// clouds), space black; the thumbnail, of the enhanced picture, is about 256 pixels
// across and a few tens of kilobytes.
TEST_F(ProductsTest, VisibleFullDiskLooksLikeDaylight) {
  RecordingConsumer events;
  ProductMaker maker({}, out_.string(), report_);
  maker.AddListener(events);
  for (int s = 0; s < lritgen::kDiskSegments; ++s) {
    maker.Add(Put("c02_" + std::to_string(s), lritgen::VisibleDiskSegment(s)).string(), kReceived);
  }
  maker.Finish();
  const std::string stem = "goes16/fd/ch02/2019-03-01/GOES16_FD_CH02_20190301T170021Z";
  const json side = Sidecar(stem + ".json");
  EXPECT_EQ(side["enhancement"], "stretch") << Joined(problems_);
  EXPECT_EQ(side["complete"], true);
  EXPECT_EQ(side["calibration"]["unit"], "PERCENT");

  constexpr int kSize = lritgen::kDiskColumns;
  const png_picture grey = ReadPng(out_ / (stem + ".png"));
  ASSERT_TRUE(grey.ok) << grey.error;
  ASSERT_EQ(grey.width, static_cast<uint32_t>(kSize));
  const disc_figures counts = Figures(grey.samples, kSize, 4, 1);
  EXPECT_GE(counts.disc_median, 22) << "a disc as dim as GOES-16 band 2's";
  EXPECT_LE(counts.disc_median, 38);
  EXPECT_EQ(counts.space_max, 255);

  const png_picture enhanced = ReadPng(out_ / (stem + "_enhanced.png"));
  ASSERT_TRUE(enhanced.ok) << enhanced.error;
  ASSERT_EQ(enhanced.color_type, PNG_COLOR_TYPE_GRAY);
  const disc_figures shown = Figures(enhanced.samples, kSize, 4, 1);
  EXPECT_GE(shown.disc_median, 70);
  EXPECT_LE(shown.space_max, 16);
  std::printf("band 2 full disk: disc median %.0f grey, %.0f enhanced; space %d grey, %d enhanced\n",
              counts.disc_median, shown.disc_median, counts.space_max, shown.space_max);

  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].thumbnail, stem + ".thumb.jpg");
  EXPECT_EQ(side["thumbnail"], "GOES16_FD_CH02_20190301T170021Z.thumb.jpg");
  const fs::path thumbnail = out_ / (stem + ".thumb.jpg");
  const jpeg_picture thumb = ReadJpeg(thumbnail);
  ASSERT_TRUE(thumb.ok);
  EXPECT_LE(thumb.width, 256u);
  EXPECT_GE(thumb.width, 240u);
  EXPECT_EQ(thumb.height, thumb.width) << "a square picture keeps its shape";
  EXPECT_EQ(thumb.components, 1u);
  EXPECT_LE(thumb.first_row.front(), 16) << "its corner is space, black";
  const uintmax_t bytes = fs::file_size(thumbnail);
  EXPECT_LT(bytes, 100u * 1024);
  std::printf("thumbnail %u x %u, %ju bytes\n", thumb.width, thumb.height, bytes);
}

// Thumbnails of pictures of other shapes and kinds: the longer side about 256 pixels
// (never more), the shape kept, in colour for a colour picture, a small picture kept
// at its size.
TEST_F(ProductsTest, ThumbnailsKeepTheirPicturesShape) {
  struct Case {
    const char* what;
    int columns, lines, channel;  // input: a one-segment image
    bool enhance;                 // input: the enhanced picture made
    unsigned width, height, components;  // expected: the thumbnail
  };
  const Case cases[] = {
      {"wide, enhanced: of the colour picture", 1000, 300, 14, true, 250, 75, 3},
      {"tall, not enhanced: of the grey picture", 120, 600, 14, false, 40, 200, 1},
      {"small", 100, 50, 14, true, 100, 50, 3},
  };
  int id = 90;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    fs::create_directories(out_);
    products_config config;
    config.enhance = c.enhance;
    ProductMaker maker(config, out_.string(), report_);
    maker.Add(Put("i", AbiSegment(id++, 0, 1, c.columns, c.lines, "2019-03-01T19:00:31.0Z", c.channel, 120)).string(),
              kReceived);
    maker.Finish();
    const std::string name = std::string(c.channel < 10 ? "ch0" : "ch") + std::to_string(c.channel);
    std::string upper = name;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const jpeg_picture thumb =
        ReadJpeg(out_ / ("goes16/fd/" + name + "/2019-03-01/GOES16_FD_" + upper + "_20190301T190031Z.thumb.jpg"));
    ASSERT_TRUE(thumb.ok) << Joined(Products()) << Joined(problems_);
    EXPECT_EQ(thumb.width, c.width);
    EXPECT_EQ(thumb.height, c.height);
    EXPECT_EQ(thumb.components, c.components);
  }
}


// A zip made with libzip from (name, bytes) members, as an EMWIN file carries it.
Bytes ZipOf(const fs::path& where, const std::vector<std::pair<std::string, std::string>>& members) {
  int error = 0;
  zip_t* z = zip_open(where.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (z == nullptr) return {};
  for (const auto& [name, bytes] : members) {
    zip_source_t* source = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    if (zip_file_add(z, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) zip_source_free(source);
  }
  if (zip_close(z) != 0) zip_discard(z);
  return ReadBytes(where);
}

// A zip member's name longer than a file system holds is cut as file output cuts a
// file's name: a long name before its extension (the layout's {filename} takes 160 bytes
// of it), a name whose part after the last dot is too long for an extension to fit the
// 255 bytes of a file name with room for a free name's "-NNN"; the members around them are
// written as they are.
TEST_F(ProductsTest, LongMemberNamesAreCutToFit) {
  const std::vector<std::pair<std::string, std::string>> members = {
      {"FIRST.TXT", "first"},
      {std::string(300, 'L') + ".TXT", "long"},
      {"X." + std::string(300, 'E'), "long after the dot"},
      {"LAST.GIF", "GIF89a"}};
  products_config config;
  config.emwin_text = true;
  config.other_layout = "{satellite}/{channel}/{filename}.{ext}";
  ProductMaker maker(config, out_.string(), report_);
  maker.Add(Put("emwin", lritgen::LritFile(214, {lritgen::Annotation("Z_EMWIN.ZIP"), TimeStamp(22339, 68431000)},
                                           ZipOf(root_ / "long.zip", members)))
                .string(),
            kReceived);
  maker.Finish();
  const std::string folder = "unknown/emwin/";
  const std::string cut_stem = folder + std::string(160, 'L') + ".TXT";
  const std::string cut_whole = folder + "X." + std::string(233, 'E');
  std::vector<std::string> expected = {folder + "FIRST.TXT", cut_stem, cut_whole, folder + "LAST.GIF"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Products(), expected) << Joined(problems_);
  EXPECT_EQ(ReadText(out_ / cut_stem), "long");
  EXPECT_EQ(ReadText(out_ / cut_whole), "long after the dot");
  EXPECT_EQ(maker.Counts().written, 4u);
  EXPECT_EQ(maker.Counts().failed, 0u) << Joined(problems_);
  EXPECT_TRUE(problems_.empty()) << Joined(problems_);
}

// The bounds on what a stream can make land in the folder: each leaves out what is over
// it, counts it, and tells it in a line, never once per file.
TEST_F(ProductsTest, TinyImagesAreLeftOutAndToldOnce) {
  // 3,000 one-pixel images: nothing to look at, and 6,000 files and more without the bound.
  ProductMaker maker({}, out_.string(), report_);
  for (int i = 0; i < 3000; ++i) {
    maker.Add(Put("t" + std::to_string(i), AbiSegment(1000 + i, 0, 1, 1, 1, "2019-03-01T19:00:31.0Z", 14, 9)).string(),
              kReceived);
  }
  maker.Finish();
  EXPECT_TRUE(Products().empty()) << Products().size();
  EXPECT_EQ(maker.Counts().left_out, 3000u);
  EXPECT_EQ(maker.Counts().written, 0u);
  EXPECT_EQ(maker.Counts().failed, 0u);
  ASSERT_EQ(problems_.size(), 2u) << Joined(problems_);
  EXPECT_NE(problems_[0].find("1 x 1, fewer than 16 pixels"), std::string::npos) << problems_[0];
  EXPECT_NE(problems_[1].find("left out: 3000 images of fewer than 16 pixels"), std::string::npos)
      << problems_[1];
}

TEST_F(ProductsTest, ProductsAMinuteAndMembersAZipAreBounded) {
  {
    // Five a minute of the received clock: images and texts alike; the minute after has
    // room again.
    products_config config;
    config.max_products_per_minute = 5;
    ProductMaker maker(config, out_.string(), report_);
    for (int i = 0; i < 4; ++i) {
      maker.Add(Put("i" + std::to_string(i), AbiSegment(300 + i, 0, 1, 16, 4, "2019-03-01T19:00:31.0Z", 2, 9)).string(),
                kReceived + i * 1000);
    }
    for (int i = 0; i < 4; ++i) {
      const std::string name = "NOTE" + std::to_string(i) + ".TXT";
      maker.Add(Put(name, lritgen::LritFile(2, {lritgen::Annotation(name), TimeStamp(22339, 68431000)},
                                            Bytes{'h', 'i'}))
                    .string(),
                kReceived + 10000 + i * 1000);
    }
    maker.Add(Put("late", AbiSegment(310, 0, 1, 16, 4, "2019-03-01T19:00:31.0Z", 3, 9)).string(), kReceived + 61000);
    maker.Finish();
    EXPECT_EQ(maker.Counts().written, 6u) << Joined(problems_);
    EXPECT_EQ(maker.Counts().left_out, 3u);
    EXPECT_EQ(Holding(".json"), 5) << "four images, the one of the next minute";
    EXPECT_EQ(Holding(".txt"), 1);
    ASSERT_EQ(problems_.size(), 2u) << Joined(problems_);
    EXPECT_NE(problems_[0].find("over 5 products in a minute"), std::string::npos) << problems_[0];
    EXPECT_NE(problems_[1].find("3 products over 5 a minute"), std::string::npos) << problems_[1];
  }
  for (const bool by_headers : {false, true}) {
    // Files already on disk, received in the same second (an archive copied) but a
    // minute apart by their headers: bounded by the headers' times when asked.
    fs::remove_all(out_);
    fs::create_directories(out_);
    problems_.clear();
    products_config config;
    config.max_products_per_minute = 1;
    ProductMaker maker(config, out_.string(), report_);
    if (by_headers) maker.BoundByHeaderTimes();
    for (int i = 0; i < 3; ++i) {
      const std::string name = "ARCHIVED" + std::to_string(i) + ".TXT";
      maker.Add(Put(name, lritgen::LritFile(2, {lritgen::Annotation(name), TimeStamp(22339, 68431000 + i * 61000)},
                                            Bytes{'h', 'i'}))
                    .string(),
                kReceived);
    }
    maker.Finish();
    EXPECT_EQ(maker.Counts().written, by_headers ? 3u : 1u) << by_headers << Joined(problems_);
    EXPECT_EQ(maker.Counts().left_out, by_headers ? 0u : 2u) << by_headers;
  }
  fs::remove_all(out_);
  fs::create_directories(out_);
  problems_.clear();
  {
    // One zip of 1,000 members: the first 100 of them.
    std::vector<std::pair<std::string, std::string>> members;
    for (int i = 0; i < 1000; ++i) members.emplace_back("M" + std::to_string(i) + ".GIF", "GIF89a");
    ProductMaker maker({}, out_.string(), report_);
    maker.Add(Put("zip", lritgen::LritFile(214, {lritgen::Annotation("Z_EMWIN.ZIP"), TimeStamp(22339, 68431000)},
                                           ZipOf(root_ / "many.zip", members)))
                  .string(),
              kReceived);
    maker.Finish();
    EXPECT_EQ(Products().size(), 100u);
    EXPECT_TRUE(fs::exists(out_ / "unknown/unknown/emwin/2019-03-01/M99.GIF"));
    EXPECT_FALSE(fs::exists(out_ / "unknown/unknown/emwin/2019-03-01/M100.GIF"));
    EXPECT_EQ(maker.Counts().written, 100u);
    EXPECT_EQ(maker.Counts().left_out, 900u);
    ASSERT_EQ(problems_.size(), 2u) << Joined(problems_);
    EXPECT_NE(problems_[0].find("a zip of 1000 members, the first 100 unpacked"), std::string::npos)
        << problems_[0];
    EXPECT_NE(problems_[1].find("900 zip members over 100 a zip"), std::string::npos) << problems_[1];
  }
}

}  // namespace
}  // namespace lrit_test
