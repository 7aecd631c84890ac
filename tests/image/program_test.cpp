// lrit-image as a user runs it on damaged and hostile image files: each is named on
// stderr with what is wrong and makes the exit status 1, a JPEG cut short as an
// uncompressed file cut short does; what it writes is bounded by the data it was given,
// whatever the headers announce (checked by the bytes in the output folder, never by time).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/image/hostile_files.h"
#include "tests/support/files.h"
#include "tests/support/output_sandbox.h"
#include "tests/support/process.h"

namespace lrit_test {
namespace {

namespace fs = std::filesystem;

TEST(ImageProgram, DamagedAndHostileFilesExit1AndWriteLittle) {
  constexpr int kSize = 512;
  const std::vector<uint8_t> grey = Texture(kSize, kSize);
  Bytes jpeg = Jpeg(grey, kSize, kSize, 90);
  jpeg.resize(jpeg.size() * 7 / 10);
  Bytes raw = lritgen::LritFile(0, {lritgen::ImageStructure(8, kSize, kSize, 0), lritgen::Annotation("RAW.lrit")}, grey);
  raw.resize(raw.size() - grey.size() * 3 / 10);
  struct Case {
    const char* what;
    Bytes file;            // input
    const char* problem;   // expected: on stderr
    uintmax_t most;        // expected: at most this many bytes written
  };
  const Case cases[] = {
      {"uncompressed image cut by 30%", raw, "(cut short)", 0},
      {"JPEG stream cut by 30%",
       lritgen::LritFile(0, {lritgen::ImageStructure(8, kSize, kSize, 2), lritgen::Annotation("JPEG.lrit")}, jpeg),
       "Premature end of JPEG file (the rest black)", kSize * kSize},
      {"NOAA segment announcing 65535 x 65535", NoaaPictureBomb(), "can fill; not written", 0},
      {"JPEG announcing 65500 x 65500 in 338 bytes", JpegBomb(), "too few for a JPEG", 0},
      {"GK-2A segment 1 of 255 announcing 65535 x 65535", Gk2aSegmentBomb(), "too few for the 65535 x 65535 samples", 0},
  };
  output_sandbox box("lrit-image-program");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path f = box.input() / "image.lrit";
    WriteBytes(f, c.file);
    process image(LRIT_IMAGE_PATH, {"--output-dir", box.out().string(), f.string()}, box.root(), {});
    EXPECT_EQ(image.ExitCode(60), 1) << image.output() << image.errors();
    EXPECT_NE(image.errors().find(c.problem), std::string::npos) << image.errors();
    uintmax_t written = 0;
    for (const auto& e : fs::directory_iterator(box.out())) {
      written += e.file_size();
      fs::remove(e.path());
    }
    EXPECT_LE(written, c.most);
  }
}

}  // namespace
}  // namespace lrit_test
