// The products settings file: what ConfigText writes, LoadConfig reads back to the same
// settings, and files a user could get wrong fail naming the key and the line; files
// shaped to make the TOML parser recurse deeply (keys of thousands of parts, lists and
// tables nested thousands deep) and names of no regular file fail before it reads them.
#include "products/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "products/enhance.h"
#include "tests/support/output_sandbox.h"

namespace lrit::products {
namespace {

// Write puts a text into the sandbox's input folder as products.toml, the name the failure
// messages are checked for, and gives the path to LoadConfig. GoogleTest makes a new fixture
// object for each test, so each starts with its own sandbox object.
class ConfigTest : public ::testing::Test {
 protected:
  std::filesystem::path Write(const std::string& text) {
    const std::filesystem::path path = sandbox_.input() / "products.toml";
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before LoadConfig opens it. Binary mode keeps line ends and raw bytes as given, and a later
    // call in the same test replaces the earlier text.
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
  // Starting at the infrared block keeps an earlier closing bracket from matching. If the opening
  // line was not found, from is npos, this search gives npos too, and the one assertion covers
  // both.
  const size_t to = text.find("# ]\n", from);
  ASSERT_NE(to, std::string::npos);
  std::string block = text.substr(from, to + 4 - from);
  // After an erase, at stands on the character that followed the marker, and the search goes on
  // from there. Colours such as #ffffff stay whole because no space follows their hash.
  for (size_t at = 0; (at = block.find("# ", at)) != std::string::npos;) block.erase(at, 2);
  text.replace(from, to + 4 - from, block);
  products_config c;
  const Status s = LoadConfig(Write(text), c);
  ASSERT_TRUE(s.ok()) << s.why() << "\n" << text;
  EXPECT_EQ(c.ir_gradient, DefaultInfraredGradient());
  // The water vapour lines are still comments, so that setting keeps its empty default.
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

// `parts` parts "a" joined by dots.
std::string Dotted(size_t parts) {
  std::string key = "a";
  for (size_t i = 1; i < parts; ++i) key += ".a";
  return key;
}

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Keys of more parts, lists and tables nested deeper, and keys longer than any settings
// file has fail with the line, before the parser sees them (40,000 parts overflow its
// stack). What counts is outside strings and comments: dots and brackets inside them, in
// every kind of TOML string, are text.
TEST_F(ConfigTest, ShapesBeyondASettingsFileFailBeforeParsing) {
  const std::string three_lines = "layout = \"\"\"a\nb\nc\"\"\"\n";  // lines 1-3
  const struct {
    std::string text;      // input: the file
    const char* expected;  // expected: words in the failure
  } cases[] = {
      {Dotted(40000) + " = 1\n", "(line 1): a dotted key of more than 16 parts"},
      {"\n\n" + Dotted(17) + " = 1\n", "(line 3): a dotted key of more than 16 parts"},
      {"a . \"b\" . 'c'" + Repeat(" . d", 14) + " = 1\n", "(line 1): a dotted key of more than 16 parts"},
      {"[" + Dotted(40000) + "]\nx = 1\n", "(line 1): a dotted key of more than 16 parts"},
      {"[[" + Dotted(17) + "]]\n", "(line 1): a dotted key of more than 16 parts"},
      {"x = { " + Dotted(17) + " = 1 }\n", "(line 1): a dotted key of more than 16 parts"},
      {"x = " + Repeat("[", 40000) + Repeat("]", 40000) + "\n", "(line 1): lists or tables nested more than 16 deep"},
      {"x = " + Repeat("[", 17) + Repeat("]", 17) + "\n", "nested more than 16 deep"},
      {"x = " + Repeat("{a=", 20000) + "1" + Repeat("}", 20000) + "\n", "(line 1): lists or tables nested more than 16 deep"},
      {"x = [\n" + Repeat("[\n", 16) + "1" + Repeat("]", 17) + "\n", "(line 17): lists or tables nested more than 16 deep"},
      {"x = [" + Repeat("{ a = [", 8) + "1" + Repeat("]}", 8) + "]\n", "nested more than 16 deep"},
      {three_lines + Dotted(17) + " = 1\n", "(line 4): a dotted key"},
      {"'''a\nb''' = 1\n" + Dotted(17) + " = 1\n", "(line 3): a dotted key"},
      {"\"" + std::string(300, 'k') + "\" = 1\n", "(line 1): a key longer than 256 bytes"},
      {std::string(257, 'k') + " = 1\n", "(line 1): a key longer than 256 bytes"},
      {"x = {" + std::string(257, 'k') + " = 1}\n", "(line 1): a key longer than 256 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    products_config config;
    const Status s = LoadConfig(Write(c.text), config);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.why().find((sandbox_.input() / "products.toml").string()), 0u) << s.why();
    EXPECT_NE(s.why().find(c.expected), std::string::npos) << s.why();
    EXPECT_NE(s.why().find("not a settings file"), std::string::npos) << s.why();
  }
}

// Up to the bounds, and dots and brackets in strings and comments, the text reaches the
// parser, which reads the settings or names the unknown key.
TEST_F(ConfigTest, ShapesWithinTheBoundsReachTheParser) {
  const std::string many = Repeat(".[{", 40);
  const struct {
    std::string text;      // input: the file
    const char* expected;  // expected: "" read, else words in the failure
  } cases[] = {
      {Dotted(16) + " = 1\n", "a (line 1): unknown key"},
      {"[" + Dotted(16) + "]\n", "a (line 1): unknown key"},
      {"\"" + Dotted(40) + "\" = 1\n", "(line 1): unknown key"},  // a quoted key is one part
      {"x = " + Repeat("[", 16) + Repeat("]", 16) + "\n", "x (line 1): unknown key"},
      {"x = " + Repeat("{a=", 16) + "1" + Repeat("}", 16) + "\n", "x (line 1): unknown key"},
      {std::string(256, 'k') + " = 1\n", "(line 1): unknown key"},
      {"# " + many + "\nlayout = \"" + many + "{ext}\"\n", ""},
      {"layout = '" + many + "{ext}'\n", ""},
      {"layout = \"\\\"" + many + "{ext}\"\n", ""},  // an escaped quote does not end it
      {"layout = \"\"\"" + many + "\n" + many + "{ext}\"\"\"\"\"\n", ""},  // ends in two quotes
      {"layout = '''" + many + "\n" + many + "{ext}'''''\n", ""},
      {"visible_gamma = 0.5\nsegment_timeout_seconds = 1.5e2\n", ""},
      {"ir_gradient = [\n  { value = 180.5, colour = \"#ffffff\" },  # a.b.c.d[[[[\n"
       "  { value = 300.0, colour = \"#000000\" },\n]\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    products_config config;
    const Status s = LoadConfig(Write(c.text), config);
    EXPECT_EQ(s.ok(), *c.expected == '\0') << s.why();
    if (!s.ok()) {
      EXPECT_NE(s.why().find(c.expected), std::string::npos) << s.why();
      EXPECT_EQ(s.why().find("not a settings file"), std::string::npos) << s.why();
    }
  }
}

// A name of no regular file is refused at once. A FIFO with no writer would hold an
// ordinary open for ever: the load runs on its own thread, and should it still be waiting
// after a generous guard, a writer opened here lets it go so that the test ends.
TEST_F(ConfigTest, NamesOfNoRegularFileAreRefusedAtOnce) {
  const std::filesystem::path fifo = sandbox_.input() / "products.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;    // input
    const char* reason;  // expected: the rest of the reason
  } cases[] = {
      {fifo.string(), ": is a FIFO, not a config file"},
      {sandbox_.input().string(), ": is a directory, not a config file"},
      {"/dev/zero", ": is a device, not a config file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    products_config config;
    std::future<Status> load =
        std::async(std::launch::async, [&] { return LoadConfig(c.path, config); });
    if (load.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) close(writer);
      ADD_FAILURE() << "still waiting on " << c.path;
    }
    const Status s = load.get();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.why(), c.path + c.reason);
  }
}

TEST_F(ConfigTest, MissingAndHugeFilesFail) {
  products_config c;
  EXPECT_FALSE(LoadConfig((sandbox_.input() / "absent.toml").string(), c).ok());
  // 2 << 20 is 2097152 characters behind a comment sign, which is valid TOML, so the size alone is
  // what gets refused.
  const Status huge = LoadConfig(Write("# " + std::string(2 << 20, 'x') + "\n"), c);
  EXPECT_FALSE(huge.ok());
  EXPECT_NE(huge.why().find("not a config file"), std::string::npos) << huge.why();
}

}  // namespace
}  // namespace lrit::products
