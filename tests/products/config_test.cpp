// The products settings file: what ConfigText writes, LoadConfig reads back to the same
// settings, and files a user could get wrong fail naming the key and the line.
#include "products/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "products/enhance.h"
#include "tests/support/output_sandbox.h"

namespace lrit::products {
namespace {

class ConfigTest : public ::testing::Test {
 protected:
  std::filesystem::path Write(const std::string& text) {
    const std::filesystem::path path = sandbox_.input() / "products.toml";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  lrit_test::output_sandbox sandbox_{"lrit-config"};
};

TEST_F(ConfigTest, DefaultsReadBackUnchanged) {
  const products_config defaults;
  products_config read;
  read.jpeg_quality = 5;  // overwritten by the file's value
  ASSERT_TRUE(LoadConfig(Write(ConfigText(defaults)), read).ok());
  EXPECT_EQ(read, defaults);
}

TEST_F(ConfigTest, EverySettingChangedReadsBack) {
  products_config c;
  c.layout = "{SATELLITE}/{date}/{channel} \"quoted\" \\ {stamp}.{ext}";
  c.image_format = "jpeg";
  c.jpeg_quality = 75;
  c.downscale = 4;
  c.segment_timeout_seconds = 0.1;  // not exact in binary: must still read back equal
  c.enhance = false;
  c.ir_gradient = {{180.25, 1, 2, 3}, {300, 0xff, 0xfe, 0xfd}};
  c.wv_gradient = DefaultWaterVapourGradient();
  c.stretch_low_percent = 1.0 / 3.0;
  c.stretch_high_percent = 99;
  c.visible_gamma = 1.0 / 3.0;
  c.other_layout = "texts/{date}/{filename} \"{stamp}\".{ext}";
  c.emwin_text = true;
  c.satellites = {"goes16", "gk2a"};
  c.regions = {"fd"};
  c.channels = {"ch14", "ir105"};
  c.product_ids = {0, 16, 65535};
  c.min_image_pixels = 256;
  c.max_products_per_minute = 0;
  c.max_zip_members = 7;
  products_config read;
  const Status s = LoadConfig(Write(ConfigText(c)), read);
  ASSERT_TRUE(s.ok()) << s.why() << "\n" << ConfigText(c);
  EXPECT_EQ(read, c);
}

TEST_F(ConfigTest, PrintedDefaultsShowTheBuiltInGradientsToCopy) {
  const std::string text = ConfigText(products_config{});
  EXPECT_NE(text.find("# ir_gradient = ["), std::string::npos) << text;
  EXPECT_NE(text.find("# wv_gradient = ["), std::string::npos) << text;
  EXPECT_NE(text.find("value = 170.0, colour = \"#ffffff\""), std::string::npos) << text;
}

TEST_F(ConfigTest, UncommentedBuiltInGradientReadsBackAsTheBuiltInOne) {
  std::string text = ConfigText(products_config{});
  // Uncomment the infrared gradient's lines, as a user who wants to change it would.
  const size_t from = text.find("# ir_gradient = [");
  const size_t to = text.find("# ]\n", from);
  ASSERT_NE(to, std::string::npos);
  std::string block = text.substr(from, to + 4 - from);
  for (size_t at = 0; (at = block.find("# ", at)) != std::string::npos;) block.erase(at, 2);
  text.replace(from, to + 4 - from, block);
  products_config c;
  const Status s = LoadConfig(Write(text), c);
  ASSERT_TRUE(s.ok()) << s.why() << "\n" << text;
  EXPECT_EQ(c.ir_gradient, DefaultInfraredGradient());
  EXPECT_TRUE(c.wv_gradient.empty());
}

TEST_F(ConfigTest, SettingsLeftOutKeepTheirValues) {
  products_config c;
  c.downscale = 3;
  ASSERT_TRUE(LoadConfig(Write("jpeg_quality = 50\nsegment_timeout_seconds = 60\n"), c).ok());
  EXPECT_EQ(c.downscale, 3);
  EXPECT_EQ(c.jpeg_quality, 50);
  EXPECT_EQ(c.segment_timeout_seconds, 60.0);  // an integer is taken as a number
}

TEST_F(ConfigTest, BadFilesFailNamingKeyAndLineAndChangeNothing) {
  struct bad_case {
    const char* text;      // input: the file
    const char* expected;  // expected: words in the failure
  };
  const bad_case cases[] = {
      {"layuot = \"x\"\n", "layuot (line 1): unknown key"},
      {"\n\njpeg_quality = \"high\"\n", "jpeg_quality (line 3): must be a whole number"},
      {"jpeg_quality = 0\n", "must be from 1 to 100"},
      {"downscale = 1.5\n", "downscale (line 1): must be a whole number"},
      {"enhance = 1\n", "enhance (line 1): must be true or false"},
      {"image_format = \"gif\"\n", "must be \"png\" or \"jpeg\""},
      {"layout = \"\"\n", "layout (line 1): must not be empty"},
      {"other_layout = \"\"\n", "other_layout (line 1): must not be empty"},
      {"visible_gamma = 0\n", "visible_gamma (line 1): must be more than 0 and at most 4"},
      {"visible_gamma = 5.0\n", "must be more than 0 and at most 4"},
      {"segment_timeout_seconds = -5\n", "must be more than 0"},
      {"segment_timeout_seconds = nan\n", "must be a finite number"},
      {"stretch_low_percent = 60.0\nstretch_high_percent = 40.0\n", "0 <= low < high <= 100"},
      {"satellites = \"goes16\"\n", "satellites (line 1): must be a list of texts"},
      {"satellites = [\"goes16\", 3]\n", "must be a list of non-empty texts"},
      {"product_ids = [1, 70000]\n", "must be from 0 to 65535"},
      {"min_image_pixels = 0\n", "min_image_pixels (line 1): must be from 1 to"},
      {"max_products_per_minute = -1\n", "max_products_per_minute (line 1): must be from 0 to"},
      {"max_zip_members = 1.5\n", "max_zip_members (line 1): must be a whole number"},
      {"[images]\nformat = \"png\"\n", "images (line 1): unknown key"},
      // Gradients.
      {"ir_gradient = 5\n", "ir_gradient (line 1): must be a list"},
      {"ir_gradient = [{ value = 200.0, colour = \"#ffffff\" }]\n", "at least two stops"},
      {"ir_gradient = [{ value = 200.0, colour = \"#ffffff\" },\n"
       "               { value = 190.0, colour = \"#000000\" }]\n",
       "ir_gradient (line 2): stop values must rise"},
      {"wv_gradient = [{ value = 200.0, colour = \"white\" }, { value = 210.0, colour = \"#000000\" }]\n",
       "wv_gradient.colour (line 1): must be a colour \"#rrggbb\""},
      {"wv_gradient = [{ value = 200.0, colour = \"#12345g\" }, { value = 210.0, colour = \"#000000\" }]\n",
       "must be a colour"},
      {"wv_gradient = [{ value = 200.0 }, { value = 210.0, colour = \"#000000\" }]\n",
       "needs both value and colour"},
      {"wv_gradient = [{ value = \"cold\", colour = \"#ffffff\" }, { value = 210.0, colour = \"#000000\" }]\n",
       "wv_gradient.value (line 1): must be a number"},
      {"wv_gradient = [{ value = 1.0, colour = \"#ffffff\", alpha = 3 }, { value = 210.0, colour = \"#000000\" }]\n",
       "wv_gradient.alpha (line 1): unknown key"},
      {"wv_gradient = [[200.0, \"#ffffff\"], [210.0, \"#000000\"]]\n", "each stop must be"},
      // Not TOML at all.
      {"jpeg_quality = = 3\n", "(line 1)"},
      {"\x01\x02\xff\xfe", "(line 1)"},
  };
  for (const bad_case& c : cases) {
    products_config config;
    config.downscale = 7;
    const Status s = LoadConfig(Write(c.text), config);
    EXPECT_FALSE(s.ok()) << c.text;
    EXPECT_NE(s.why().find(c.expected), std::string::npos) << c.text << " -> " << s.why();
    EXPECT_NE(s.why().find("products.toml"), std::string::npos) << s.why();
    products_config unchanged;
    unchanged.downscale = 7;
    EXPECT_EQ(config, unchanged) << c.text;
  }
}

TEST_F(ConfigTest, MissingAndHugeFilesFail) {
  products_config c;
  EXPECT_FALSE(LoadConfig((sandbox_.input() / "absent.toml").string(), c).ok());
  const Status huge = LoadConfig(Write("# " + std::string(2 << 20, 'x') + "\n"), c);
  EXPECT_FALSE(huge.ok());
  EXPECT_NE(huge.why().find("not a config file"), std::string::npos) << huge.why();
}

}  // namespace
}  // namespace lrit::products
