// Handlers' pictures made from files through the products' library and read back with the
// real libraries (libpng, giflib): each output under its name template with its sidecar
// and product event, handlers asking for the geo stage left out (counted) while the others
// make theirs, false colours paired within their bound and lone images let go and counted,
// and loops bounded in frames and bytes, rewritten with each picture.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "products/enhance.h"
#include "products/geo_stage.h"
#include "products/maker.h"
#include "tests/products/goes_files.h"
#include "tests/support/channel_fixture.h"
#include "tests/support/files.h"

namespace lrit_test {
namespace {

namespace fs = std::filesystem;
using lrit::products::handler_config;
using lrit::products::products_config;
using lrit::products::ProductMaker;
using nlohmann::json;

constexpr int64_t kReceived = 1767323045000;
constexpr const char* kTime = "2019-03-01T19:00:31.0Z";

struct rgb_picture {
  bool ok = false;
  uint32_t width = 0, height = 0;
  int channels = 0;
  std::vector<uint8_t> bytes;  // row by row, `channels` a pixel
  std::array<uint8_t, 3> At(uint32_t x, uint32_t y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * static_cast<size_t>(channels);
    return channels == 3 ? std::array<uint8_t, 3>{bytes[i], bytes[i + 1], bytes[i + 2]}
                         : std::array<uint8_t, 3>{bytes[i], bytes[i], bytes[i]};
  }
};

// A PNG decoded by libpng (its simplified reader), grey or RGB as it is stored.
rgb_picture ReadPicture(const fs::path& path) {
  rgb_picture p;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
  const bool colour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
  image.format = colour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  p.width = image.width;
  p.height = image.height;
  p.channels = colour ? 3 : 1;
  p.bytes.resize(PNG_IMAGE_SIZE(image));
  p.ok = png_image_finish_read(&image, nullptr, p.bytes.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return p;
}

struct gif_read {
  bool ok = false;
  int frames = 0, width = 0, height = 0;
  bool loops = false;  // has the NETSCAPE2.0 loop extension
  std::vector<uint8_t> last_rgb;  // the last frame's colours
};

// An animated GIF decoded by giflib.
gif_read ReadGif(const fs::path& path) {
  gif_read r;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) return r;
  if (DGifSlurp(gif) != GIF_OK) {
    DGifCloseFile(gif, &error);
    return r;
  }
  r.ok = true;
  r.frames = gif->ImageCount;
  r.width = gif->SWidth;
  r.height = gif->SHeight;
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    for (int e = 0; e < image.ExtensionBlockCount; ++e) {
      const ExtensionBlock& b = image.ExtensionBlocks[e];
      if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
          std::string(reinterpret_cast<const char*>(b.Bytes), 11) == "NETSCAPE2.0") {
        r.loops = true;
      }
    }
  }
  if (gif->ImageCount > 0) {
    const SavedImage& last = gif->SavedImages[gif->ImageCount - 1];
    const ColorMapObject* map = last.ImageDesc.ColorMap ? last.ImageDesc.ColorMap : gif->SColorMap;
    const int n = last.ImageDesc.Width * last.ImageDesc.Height;
    for (int i = 0; i < n; ++i) {
      const GifColorType c = map->Colors[last.RasterBits[i]];
      r.last_rgb.insert(r.last_rgb.end(), {c.Red, c.Green, c.Blue});
    }
  }
  DGifCloseFile(gif, &error);
  return r;
}

class RecordingEvents : public lrit::ProductEventConsumer {
 public:
  void OnProductEvent(const lrit::product_event& e) override { events.push_back(e); }
  std::vector<lrit::product_event> events;
};

class HandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeScratchDir();
    in_ = root_ / "in";
    out_ = root_ / "products";
    fs::create_directories(in_);
    fs::create_directories(out_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string Put(const std::string& name, const Bytes& bytes) {
    WriteBytes(in_ / name, bytes);
    return (in_ / name).string();
  }
  std::vector<std::string> Products() const {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(out_)) {
      if (e.is_regular_file()) found.push_back(fs::relative(e.path(), out_).string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  json Sidecar(const std::string& relative) const {
    std::ifstream in(out_ / relative);
    return json::parse(in, nullptr, false);
  }
  std::string Problems() const {
    std::string all;
    for (const std::string& l : problems_) all += l + "\n";
    return all;
  }

  fs::path root_, in_, out_;
  std::vector<std::string> problems_, lines_;
  lrit::products::product_report report_ = [this](bool problem, const std::string& line) {
    (problem ? problems_ : lines_).push_back(line);
  };
};

handler_config Handler(const std::string& name, const std::string& output, std::vector<std::string> channels,
                       const std::string& name_template) {
  handler_config h;
  h.name = name;
  h.output = output;
  h.channels = std::move(channels);
  h.name_template = name_template;
  return h;
}

// Counts rising left to right, 0 to 255 over 256 columns.
Bytes Ramp(int columns, int lines) {
  Bytes b(static_cast<size_t>(columns) * static_cast<size_t>(lines));
  for (int y = 0; y < lines; ++y) {
    for (int x = 0; x < columns; ++x) b[static_cast<size_t>(y * columns + x)] = static_cast<uint8_t>(x * 255 / (columns - 1));
  }
  return b;
}

// One infrared image, four handlers: the grey picture is the counts, the gradients are
// the calibrated temperature's colour mixed as asked, the downscaled one is half the
// size; a crop's handler makes nothing (in a build without the geo library, or of images
// without a navigation record) and counts as skipped, told once, while the others make
// theirs. No default picture is made.
TEST_F(HandlersTest, EachHandlerMakesItsPictureUnderItsTemplate) {
  products_config config;
  config.handlers = {Handler("grey", "grey", {"ch14"}, "{satellite}/{channel}/{filename}"),
                     Handler("rgb", "gradient", {"ch14"}, "g/{time:%Y%m%dT%H%M%SZ}_{handler}"),
                     Handler("hsv", "gradient", {"ch14"}, "g/{time:%H%M}_{handler|upper}"),
                     Handler("half", "grey", {}, "half/{region:long|lower}"),
                     Handler("crop", "grey", {"ch14"}, "crop/{channel}"),
                     Handler("visible-only", "curve", {"ch02"}, "never/{channel}")};
  const std::vector<lrit::products::gradient_stop> stops = {{180, 0xff, 0, 0}, {330, 0, 0, 0xff}};
  config.handlers[1].gradient = stops;
  config.handlers[2].gradient = stops;
  config.handlers[2].interpolation = "hsv";
  config.handlers[3].downscale = 2;
  config.handlers[4].has_crop = true;
  config.handlers[4].crop = {-100, -60, 10, 50};
  RecordingEvents events;
  ProductMaker maker(config, out_.string(), report_);
  maker.AddListener(events);
  maker.Add(Put("c14", AbiImage(7, 14, kTime, 256, 8, Ramp(256, 8))), kReceived);
  maker.Add(Put("c14-again", AbiImage(8, 14, "2019-03-01T19:10:31.0Z", 256, 8, Ramp(256, 8))), kReceived);
  maker.Finish();

  const std::string own = "OR_ABI-L2-CMIPF-M6C14_G16_s7";
  // Each picture with its thumbnail and sidecar.
  std::vector<std::string> want;
  for (const std::string& stem : std::vector<std::string>{"g/1900_HSV", "g/1910_HSV", "g/20190301T190031Z_rgb", "g/20190301T191031Z_rgb",
                                 "goes16/ch14/" + own, "goes16/ch14/OR_ABI-L2-CMIPF-M6C14_G16_s8",
                                 "half/full disk-1", "half/full disk"}) {
    for (const char* suffix : {".json", ".png", ".thumb.jpg"}) want.push_back(stem + suffix);
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Products(), want)
      << Problems();
  const auto counts = maker.Counts();
  EXPECT_EQ(counts.written, 8u);
  EXPECT_EQ(counts.skipped, 2u) << "the crop's handler, for each image";
  EXPECT_EQ(counts.failed, 0u);
  // With the geo library the crop needs a navigation record, which these images lack.
  const std::string told = lrit::products::GeoStageBuilt() ? "handler 'crop': the image has no navigation record"
                                                           : "handler 'crop': crop not built";
  EXPECT_EQ(std::count_if(problems_.begin(), problems_.end(),
                          [&](const std::string& l) { return l.find(told) != std::string::npos; }),
            1)
      << Problems();

  const rgb_picture grey = ReadPicture(out_ / ("goes16/ch14/" + own + ".png"));
  ASSERT_TRUE(grey.ok);
  EXPECT_EQ(grey.channels, 1);
  EXPECT_EQ(grey.width, 256u);
  for (uint32_t x : {0u, 77u, 255u}) EXPECT_EQ(grey.At(x, 3)[0], x) << x;

  const rgb_picture rgb = ReadPicture(out_ / "g/20190301T190031Z_rgb.png");
  const rgb_picture hsv = ReadPicture(out_ / "g/1900_HSV.png");
  ASSERT_TRUE(rgb.ok && hsv.ok);
  ASSERT_EQ(rgb.channels, 3);
  // Count 128 is 330 - 128 * 150 / 255 = 254.7 K: about half-way from blue to red.
  const double kelvin = 330.0 - 128 * 150.0 / 255;
  using lrit::products::interpolation;
  EXPECT_EQ(rgb.At(128, 0), lrit::products::GradientColourBy(stops, kelvin, interpolation::rgb));
  EXPECT_EQ(hsv.At(128, 0), lrit::products::GradientColourBy(stops, kelvin, interpolation::hsv));
  EXPECT_LT(rgb.At(128, 0)[0], 140) << "RGB mixes to a dim purple";
  EXPECT_GT(hsv.At(128, 0)[0], 200) << "HSV keeps it bright, through magenta";

  const rgb_picture half = ReadPicture(out_ / "half/full disk.png");
  EXPECT_EQ(half.width, 128u);
  EXPECT_EQ(half.height, 4u);

  const json side = Sidecar("g/20190301T190031Z_rgb.json");
  EXPECT_EQ(side["handler"], "rgb");
  EXPECT_EQ(side["output"], "gradient");
  EXPECT_EQ(side["gradient"], "custom");
  EXPECT_EQ(side["gradient_unit"], "K");
  EXPECT_EQ(side["interpolation"], "rgb");
  EXPECT_EQ(side["time"], "2019-03-01T19:00:31Z");
  EXPECT_EQ(side["source_files"].size(), 1u);

  ASSERT_EQ(events.events.size(), 8u);
  for (const lrit::product_event& e : events.events) {
    EXPECT_EQ(e.kind, "image");
    EXPECT_FALSE(e.handler.empty());
    EXPECT_TRUE(fs::exists(out_ / e.path)) << e.path;
    EXPECT_TRUE(fs::exists(out_ / e.sidecar)) << e.sidecar;
    EXPECT_TRUE(fs::exists(out_ / e.thumbnail)) << e.thumbnail;
  }
}

// A band 2 image four times band 14's resolution and a band 14 image of the same time: one
// false colour at band 14's size, each pixel the visible brightness times the infrared
// colour (warm: white, so the visible shows; the coldest: magenta), its sidecar naming
// both inputs. Lone images wait within their bounds and are then let go and counted: one
// past pair_seconds of the images' time, one past max_pending, one at the end.
TEST_F(HandlersTest, FalseColourPairsWithinItsBoundsAndCountsTheLoneOnes) {
  products_config config;
  config.handlers = {Handler("fc", "false-colour", {"ch02", "ch14"}, "fc/{time:%Y%m%dT%H%M%SZ}")};
  config.handlers[0].pair_seconds = 600;
  config.handlers[0].max_pending = 2;
  RecordingEvents events;
  ProductMaker maker(config, out_.string(), report_);
  maker.AddListener(events);
  // Visible: count 64 everywhere, an albedo of 25 %, shown at sqrt(0.25) = 128.
  maker.Add(Put("c02", AbiImage(1, 2, kTime, 128, 64, Bytes(128 * 64, 64))), kReceived);
  EXPECT_TRUE(Products().empty()) << "the visible waits for its infrared";
  // Infrared: warm (count 0, 330 K) on the left half, the coldest (255, 180 K) on the right.
  Bytes ir(32 * 16, 0);
  for (int y = 0; y < 16; ++y) std::fill_n(ir.begin() + y * 32 + 16, 16, 255);
  maker.Add(Put("c14", AbiImage(2, 14, kTime, 32, 16, ir)), kReceived);
  ASSERT_EQ(Products(), (std::vector<std::string>{"fc/20190301T190031Z.json", "fc/20190301T190031Z.png",
                                                  "fc/20190301T190031Z.thumb.jpg"}))
      << Problems();
  const rgb_picture fc = ReadPicture(out_ / "fc/20190301T190031Z.png");
  ASSERT_TRUE(fc.ok);
  EXPECT_EQ(fc.width, 32u);
  EXPECT_EQ(fc.height, 16u);
  EXPECT_EQ(fc.At(3, 5), (std::array<uint8_t, 3>{128, 128, 128}));
  EXPECT_EQ(fc.At(28, 5), (std::array<uint8_t, 3>{128, 0, 128}));
  const json side = Sidecar("fc/20190301T190031Z.json");
  ASSERT_EQ(side["inputs"].size(), 2u);
  EXPECT_EQ(side["inputs"][0]["role"], "visible");
  EXPECT_EQ(side["inputs"][0]["channel"], "ch02");
  EXPECT_EQ(side["inputs"][0]["image_name"], "OR_ABI-L2-CMIPF-M6C02_G16_s1.png");
  EXPECT_EQ(side["inputs"][0]["full_width"], 128);
  EXPECT_EQ(side["inputs"][1]["role"], "infrared");
  EXPECT_EQ(side["inputs"][1]["channel"], "ch14");
  EXPECT_EQ(side["inputs"][1]["source_files"][0], (in_ / "c14").string());
  EXPECT_EQ(side["infrared_calibrated"], true);
  EXPECT_EQ(side["channel"], "ch02-ch14");
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].handler, "fc");
  EXPECT_EQ(maker.Counts().left_out, 0u);

  // A visible image whose infrared never comes: let go once the images' clock (an image of
  // another channel, 11 minutes later) is past pair_seconds.
  maker.Add(Put("c02-lone", AbiImage(3, 2, "2019-03-01T20:00:31.0Z", 128, 64, Bytes(128 * 64, 64))), kReceived);
  EXPECT_EQ(maker.Counts().left_out, 0u);
  maker.Add(Put("c13", AbiImage(4, 13, "2019-03-01T20:11:32.0Z", 32, 16, ir)), kReceived);
  EXPECT_EQ(maker.Counts().left_out, 1u) << Problems();
  EXPECT_NE(Problems().find("OR_ABI-L2-CMIPF-M6C02_G16_s3.png (ch02 at 2019-03-01T20:00:31Z) left out: no infrared image"),
            std::string::npos)
      << Problems();
  // Three infrared images of times apart: at most two wait.
  for (int i = 0; i < 3; ++i) {
    const std::string time = "2019-03-01T20:1" + std::to_string(2 + i) + ":00.0Z";
    maker.Add(Put("c14-" + std::to_string(i), AbiImage(10 + i, 14, time, 32, 16, ir)), kReceived);
  }
  EXPECT_EQ(maker.Counts().left_out, 2u) << Problems();
  EXPECT_NE(Problems().find("more than max_pending (2)"), std::string::npos) << Problems();
  maker.Finish();
  EXPECT_EQ(maker.Counts().left_out, 4u) << "the two still waiting at the end";
  EXPECT_EQ(maker.Counts().written, 1u);
  EXPECT_EQ(Products().size(), 3u);
}

// An infrared image written partial (a segment late), paired, then whole: the false colour
// made of the partial one stays, and the whole one neither waits for a second visible
// image nor is counted as left out.
TEST_F(HandlersTest, FalseColourOfAnImageWrittenAgainIsNotLeftOut) {
  products_config config;
  config.segment_timeout_seconds = 1;
  config.handlers = {Handler("fc", "false-colour", {"ch02", "ch14"}, "fc/{time:%H%M%S}")};
  ProductMaker maker(config, out_.string(), report_);
  maker.Add(Put("c14-0", AbiSegment(30, 0, 2, 32, 8, kTime, 14, 10)), kReceived);
  maker.Add(Put("c02", AbiImage(31, 2, kTime, 64, 32, Bytes(64 * 32, 64))), kReceived);
  // An image two seconds later moves the images' clock past the segment timeout.
  maker.Add(Put("c13", AbiImage(32, 13, "2019-03-01T19:00:33.0Z", 8, 8, Bytes(64, 0))), kReceived);
  ASSERT_EQ(Products(), (std::vector<std::string>{"fc/190031.json", "fc/190031.png", "fc/190031.thumb.jpg"}))
      << Problems();
  EXPECT_EQ(Sidecar("fc/190031.json")["inputs"][1]["complete"], false);
  maker.Add(Put("c14-1", AbiSegment(30, 1, 2, 32, 8, kTime, 14, 10)), kReceived);
  maker.Finish();
  EXPECT_EQ(maker.Counts().left_out, 0u) << Problems();
  EXPECT_EQ(maker.Counts().written, 1u);
  bool told = false;
  for (const std::string& l : lines_) told = told || l.find("written again after its false colour was made") != std::string::npos;
  EXPECT_TRUE(told);
}

// A loop of three frames: the GIF (read back with giflib) has one frame more with each
// picture up to three, then stays at three, its last frame the newest picture; a loop
// bounded to a few kilobytes has its frames shrunk until it fits.
TEST_F(HandlersTest, AnimationsAreBoundedInFramesAndBytes) {
  products_config config;
  config.handlers = {Handler("loop", "grey", {"ch14"}, "pics/{time:%H%M}"),
                     Handler("small", "grey", {"ch14"}, "small/{time:%H%M}")};
  config.handlers[0].animate.frames = 3;
  config.handlers[0].animate.name_template = "loops/{channel}_{handler}";
  config.handlers[1].animate.frames = 3;
  config.handlers[1].animate.max_bytes = 24000;
  config.handlers[1].animate.name_template = "loops/small";
  RecordingEvents events;
  ProductMaker maker(config, out_.string(), report_);
  maker.AddListener(events);
  uint32_t seed = 1;
  for (int i = 0; i < 5; ++i) {
    // Noise, which compresses badly, with the picture's number in its first pixel.
    Bytes samples(256 * 256);
    for (uint8_t& b : samples) {
      seed = seed * 1103515245 + 12345;
      b = static_cast<uint8_t>(seed >> 16);
    }
    samples[0] = static_cast<uint8_t>(40 * i);
    std::fill_n(samples.begin() + 1, 3, static_cast<uint8_t>(40 * i));
    std::fill_n(samples.begin() + 256, 4, static_cast<uint8_t>(40 * i));
    std::fill_n(samples.begin() + 512, 4, static_cast<uint8_t>(40 * i));
    std::fill_n(samples.begin() + 768, 4, static_cast<uint8_t>(40 * i));
    const std::string time = "2019-03-01T19:" + std::to_string(10 + i) + ":00.0Z";
    maker.Add(Put("c14-" + std::to_string(i), AbiImage(20 + i, 14, time, 256, 256, samples)), kReceived);
    const gif_read loop = ReadGif(out_ / "loops/ch14_loop.gif");
    ASSERT_TRUE(loop.ok) << Problems();
    EXPECT_EQ(loop.frames, std::min(i + 1, 3)) << "after picture " << i;
    EXPECT_TRUE(loop.loops);
    EXPECT_EQ(loop.width, 256);
    EXPECT_EQ(loop.last_rgb[0], 40 * i) << "the newest picture is the last frame";
    const json side = Sidecar("loops/ch14_loop.json");
    EXPECT_EQ(side["frames"], std::min(i + 1, 3));
    EXPECT_EQ(side["newest"], "1" + std::to_string(910 + i) + ".png");

    const fs::path small = out_ / "loops/small.gif";
    const gif_read bounded = ReadGif(small);
    ASSERT_TRUE(bounded.ok) << Problems();
    EXPECT_LE(fs::file_size(small), 24000u) << "after picture " << i;
    EXPECT_GE(bounded.frames, 1);
    EXPECT_LE(bounded.frames, 3);
  }
  const gif_read bounded = ReadGif(out_ / "loops/small.gif");
  EXPECT_LT(bounded.width, 256) << "frames shrunk to fit";
  EXPECT_EQ(bounded.frames, 3);
  // Each rewriting of a loop is an event of its own kind.
  EXPECT_EQ(std::count_if(events.events.begin(), events.events.end(),
                          [](const lrit::product_event& e) { return e.kind == "animation"; }),
            10);
  EXPECT_EQ(maker.Counts().failed, 0u) << Problems();
}

// NWS texts filed by their AWIPS identifier through the layout for other files: the line
// after the WMO heading names it; a text without one is "unknown".
TEST_F(HandlersTest, TextsAreFiledByTheirAwipsIdentifier) {
  products_config config;
  config.other_layout = "{channel}/{awips}/{filename}.{ext}";
  ProductMaker maker(config, out_.string(), report_);
  const std::string warning = "\x01\r\r\n123\r\r\nWUUS54 KMOB 011915\r\r\nSVRMOB\r\r\n\r\r\nSevere Thunderstorm Warning\r\r\n";
  const std::string notice = "A message for the station.\n";
  maker.Add(Put("w", lritgen::LritFile(2, {lritgen::Annotation("WARNING.TXT"), TimeStamp(22339, 68431000)},
                                       Bytes(warning.begin(), warning.end()))),
            kReceived);
  maker.Add(Put("n", lritgen::LritFile(2, {lritgen::Annotation("NOTICE.TXT"), TimeStamp(22339, 68431000)},
                                       Bytes(notice.begin(), notice.end()))),
            kReceived);
  maker.Finish();
  EXPECT_EQ(Products(), (std::vector<std::string>{"text/SVRMOB/WARNING.txt", "text/unknown/NOTICE.txt"})) << Problems();
}

}  // namespace
}  // namespace lrit_test
