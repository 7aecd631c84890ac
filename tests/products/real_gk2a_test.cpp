// The real GK-2A recording decoded by lrit-decode: its image data function records in
// KMA's form read as a brightness temperature table, and its counts coloured by the
// built-in infrared gradient.
#include <gtest/gtest.h>

#include <filesystem>

#include "headers/calibration.h"
#include "products/enhance.h"
#include "tests/support/files.h"
#include "tests/support/output_sandbox.h"
#include "tests/support/process.h"

namespace lrit::products {
namespace {

namespace fs = std::filesystem;

TEST(RealGk2a, CalibrationOfEveryDecodedFileIsAnInfraredTable) {
  const fs::path recording = fs::path(LRIT_TEST_DATA_DIR) / "gk2a-lrit-20190722.vcdu";
  lrit_test::output_sandbox box("lrit-gk2a-calibration");
  lrit_test::process decode(LRIT_DECODE, {"-o", box.out().string(), recording.string()},
                            box.work(), {});
  ASSERT_EQ(decode.ExitCode(300), 0) << decode.errors();
  int files = 0;
  for (const auto& entry : fs::directory_iterator(box.out())) {
    const std::vector<uint8_t> file = lrit_test::ReadBytes(entry.path());
    lrit_headers h;
    ASSERT_TRUE(ParseHeaders(file, h)) << entry.path() << ": " << h.error;
    const auto text = RecordText(file, h, IMAGE_DATA_FUNCTION_HEADER);
    ASSERT_TRUE(text.has_value()) << entry.path();
    const std::optional<calibration> c = ParseCalibration(*text);
    ASSERT_TRUE(c.has_value()) << entry.path();
    EXPECT_EQ(c->name, "IR105");
    EXPECT_EQ(c->unit, "KELVIN");
    EXPECT_EQ(c->halftone, 8);
    // Counts 0..254: KMA's table leaves out 255.
    ASSERT_EQ(c->points.size(), 255u) << entry.path();
    EXPECT_EQ(c->points.front(), std::make_pair(0, 330.05254));
    EXPECT_EQ(c->points.back(), std::make_pair(254, 138.88544));
    EXPECT_EQ(ChooseEnhancement(*c, "ir105"), enhancement::infrared);
    const auto table = ColourTable(*c, DefaultInfraredGradient(), 256);
    using rgb = std::array<uint8_t, 3>;
    EXPECT_EQ(table[0], (rgb{0, 0, 0}));          // 330.05 K: the warmest stop, black
    EXPECT_EQ(table[250], (rgb{255, 255, 255}));  // "250:=169.96872": colder than 170 K
    EXPECT_EQ(table[255], (rgb{255, 255, 255}));  // left out: 254's 138.9 K
    ++files;
  }
  EXPECT_EQ(files, 40);
}

}  // namespace
}  // namespace lrit::products
