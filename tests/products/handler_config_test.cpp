// Handlers in the products settings ([[handler]] tables): a station's configuration read
// to the settings it says, every handler setting written back by ConfigText and read to
// the same, and each way to get a table wrong failing with the key and the line. Then the
// name templates' fields and filters (and names that would lead out of the folder
// refused), the gradients' RGB and HSV mixing, visible tone curves, and the AWIPS
// identifier of NWS texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "headers/calibration.h"
#include "products/config.h"
#include "products/enhance.h"
#include "products/identify.h"
#include "products/layout.h"
#include "products/other_files.h"
#include "tests/support/output_sandbox.h"
#include "tests/products/station_handlers.h"

namespace lrit::products {
namespace {

// Each test writes its settings as TOML text, loads them through a real file and compares the
// resulting products_config. gtest builds a new fixture for each test, so no test sees a settings
// file left by another; calls within one test share the same file.
class HandlerConfigTest : public ::testing::Test {
 protected:
  // Returns the loader's Status untouched, so callers can check both the message and what became
  // of config. Repeated calls are fine: opening the stream for output empties products.toml first,
  // so a shorter text leaves no tail of a longer one.
  Status Load(const std::string& text, products_config& config) {
    const std::filesystem::path path = sandbox_.input() / "products.toml";
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and closed before LoadConfig opens the file. Giving it a name would keep it open across the
    // load, which might then read an empty or partial file. Binary mode writes the line ends
    // exactly as given.
    std::ofstream(path, std::ios::binary) << text;
    return LoadConfig(path.string(), config);
  }
  lrit_test::output_sandbox sandbox_{"lrit-handlers"};
};


// Spot-checks the fields a station depends on, handler by handler in the order of the text, then
// sends the whole configuration through ConfigText and back. Changing the order or number of
// handlers in kStationHandlers breaks the indexes used here.
TEST_F(HandlerConfigTest, StationConfigurationReadsAsWritten) {
  products_config c;
  const Status s = Load(lrit_test::kStationHandlers, c);
  ASSERT_TRUE(s.ok()) << s.why();
  // An ASSERT, because the lines below index handlers 0 to 3 and would read past the end of a
  // shorter list.
  ASSERT_EQ(c.handlers.size(), 4u);
  const handler_config& original = c.handlers[0];
  EXPECT_EQ(original.name, "c14-original");
  EXPECT_EQ(original.satellites, std::vector<std::string>{"goes16"});
  EXPECT_EQ(original.channels, std::vector<std::string>{"ch14"});
  EXPECT_EQ(original.output, "grey");
  EXPECT_FALSE(original.has_crop);
  EXPECT_FALSE(original.has_overlay);
  const handler_config& map = c.handlers[1];
  EXPECT_TRUE(map.has_overlay);
  EXPECT_TRUE(map.overlay.coastlines && map.overlay.borders);
  EXPECT_EQ(map.overlay.r, 0xff);
  EXPECT_EQ(map.overlay.g, 0xff);
  EXPECT_EQ(map.overlay.b, 0x00);
  EXPECT_EQ(map.overlay.width, 1.0);
  const handler_config& crop = c.handlers[2];
  EXPECT_TRUE(crop.has_crop);
  // The box is west, east, south, north: longitudes -100 to -60, latitudes 10 to 50. In the text
  // these are two pairs, lon = [WEST, EAST] and lat = [SOUTH, NORTH].
  EXPECT_EQ(crop.crop, (crop_box{-100, -60, 10, 50}));
  EXPECT_EQ(c.handlers[3].output, "false-colour");
  EXPECT_EQ(c.handlers[3].channels, (std::vector<std::string>{"ch02", "ch14"}));

  // Written out and read back: the same handlers.
  products_config again;
  // Reads into a fresh products_config, so a setting that ConfigText leaves out shows up as a
  // difference instead of being hidden by the value already in c.
  const Status back = Load(ConfigText(c), again);
  ASSERT_TRUE(back.ok()) << back.why() << "\n" << ConfigText(c);
  // Compares the whole structure, so this also covers the settings not checked one by one above.
  EXPECT_EQ(again, c);
}

// Three handlers are needed because some settings exclude each other: a gradient is refused on
// grey output, tone curve settings are refused on gradient output, and pair settings belong to
// false colour. A new handler setting should be given an unusual value in one of them, or its loss
// in ConfigText would go unnoticed here.
TEST_F(HandlerConfigTest, EveryHandlerSettingReadsBack) {
  products_config c;
  handler_config a;
  a.name = "all.of_it-1";
  a.satellites = {"goes16", "goes18"};
  a.regions = {"fd", "m1"};
  a.channels = {"ch13"};
  // 65535 is the highest product id accepted; the table of mistakes below has 70000 refused.
  a.product_ids = {16, 65535};
  a.output = "gradient";
  a.format = "jpeg";
  a.downscale = 3;
  // The quotes around q must be escaped when written into a TOML string, or the text would end
  // early. The rest mixes filters, a long region name and a folder made inside a time format, all
  // of which must come back unchanged as template text, not expanded.
  a.name_template = "{satellite|upper}/{region:long|lower}/{time:%Y/x}{awips}_{handler} \"q\"";
  // Stops are value, red, green, blue. The bytes all differ, so swapped colour parts or swapped
  // stops would fail the comparison, and 190.5 shows that fractions survive.
  a.gradient = {{190.5, 1, 2, 3}, {300, 0xff, 0xfe, 0xfd}};
  a.interpolation = "hsv";
  a.has_crop = true;
  a.crop = {-100.5, -60, -10, 50.25};
  a.has_overlay = true;
  a.overlay = {false, true, 10, 0x12, 0x34, 0x56, 2.5};
  a.animate = {12, 65536, 256, 0.25, "loops/{handler}"};
  handler_config b;
  b.name = "pair";
  // False colour takes exactly a visible channel and then an infrared one; two infrared channels
  // are refused below. The order matters, so it must also survive the writing.
  b.channels = {"vi006", "ir105"};
  b.output = "false-colour";
  // The key gradient holds either a list of stops or a built-in name. Handler a covers the list
  // and this one the name.
  b.gradient_name = "cloud-tops";
  b.curve = {{0, 0}, {0.25, 0.6}, {1, 1}};
  b.gamma = 0.7;
  b.white = 0.9;
  b.pair_seconds = 90.5;
  b.max_pending = 4;
  handler_config curve;
  curve.name = "curve";
  curve.output = "curve";
  // One third has no finite decimal form, so it reads back equal only if ConfigText writes enough
  // digits to restore the same double. A writer that rounds to six digits would fail here.
  curve.gamma = 1.0 / 3.0;
  c.handlers = {a, b, curve};
  products_config read;
  const Status s = Load(ConfigText(c), read);
  ASSERT_TRUE(s.ok()) << s.why() << "\n" << ConfigText(c);
  EXPECT_EQ(read, c) << ConfigText(c);
}

// Each mistake in a handler table fails, saying which key and where; the settings stay
// as they were.
TEST_F(HandlerConfigTest, BadHandlersFailNamingKeyAndLine) {
  struct bad {
    const char* what;
    std::string text;
    std::string says;  // part of the message
  };
  const auto one = [](const std::string& lines) {
    return "[[handler]]\nname = \"h\"\n" + lines + "\n";
  };
  // The says text is matched as a part of the message. Cases that break a rule between several
  // keys mostly check only the reason, while those with one wrong key also check its full name and
  // line. A missing name has no line of its own, so the table's line is expected.
  const std::vector<bad> cases = {
      {"no name", "[[handler]]\noutput = \"grey\"\n", "handler (line 1): needs a name"},
      {"empty name", "[[handler]]\nname = \"\"\n", "handler.name (line 2): must be 1 to 64"},
      {"name with a slash", "[[handler]]\nname = \"a/b\"\n", "handler.name (line 2)"},
      {"name twice", one("") + one(""), "handler 'h' (line 4): a second handler of this name"},
      {"handler not a table list", "handler = 3\n", "handler (line 1): must be [[handler]] tables"},
      {"unknown key", one("colour = \"#ffffff\""), "handler.colour (line 3): unknown key"},
      {"satellite a number", one("satellite = 16"), "handler.satellite (line 3): must be a list of texts"},
      {"satellite and satellites", one("satellite = \"goes16\"\nsatellites = [\"goes18\"]"),
       "handler.satellites (line 4): given twice"},
      {"channels of numbers", one("channels = [14]"), "handler.channels (line 3): must be a list of non-empty texts"},
      {"product id too large", one("product_ids = [70000]"), "handler.product_ids (line 3): must be from 0 to 65535"},
      {"output unknown", one("output = \"colour\""), "handler.output (line 3): must be \"grey\", \"curve\""},
      {"format", one("format = \"gif\""), "handler.format (line 3): must be \"png\" or \"jpeg\""},
      {"downscale 0", one("downscale = 0"), "handler.downscale (line 3): must be from 1 to 64"},
      {"template unknown field", one("name_template = \"{nope}\""), "handler.name_template (line 3): name template '{nope}': unknown field {nope}"},
      {"template unknown filter", one("name_template = \"{channel|title}\""), "unknown filter |title"},
      {"template strftime %n", one("name_template = \"{time:%Y%n}\""), "'%n' is not one of"},
      {"template absolute", one("name_template = \"/etc/{channel}\""), "not an absolute path"},
      {"template climbs out", one("name_template = \"a/../../{channel}\""), "a '..' folder would lead out"},
      {"template ends in a folder", one("name_template = \"{channel}/\""), "it must end in a file name"},
      {"gradient stops out of order",
       one("output = \"gradient\"\ngradient = [{ value = 300, colour = \"#000000\" }, { value = 200, colour = \"#ffffff\" }]"),
       "handler.gradient (line 4): stop values must rise"},
      {"gradient of one stop", one("output = \"gradient\"\ngradient = [{ value = 300, colour = \"#000000\" }]"),
       "handler.gradient (line 4): needs at least two stops"},
      {"gradient name unknown", one("output = \"gradient\"\ngradient = \"rainbow\""), "must be a list of stops or one of \"infrared\""},
      {"gradient colour", one("output = \"gradient\"\ngradient = [{ value = 1, colour = \"red\" }, { value = 2, colour = \"#000000\" }]"),
       "handler.gradient.colour (line 4): must be a colour \"#rrggbb\""},
      {"gradient on grey", one("gradient = \"fire\""), "gradient and interpolation are for output"},
      {"interpolation", one("output = \"gradient\"\ninterpolation = \"lab\""), "handler.interpolation (line 4): must be \"rgb\" or \"hsv\""},
      {"curve on gradient", one("output = \"gradient\"\ngamma = 0.5"), "curve, gamma and white are for output"},
      {"curve falling", one("output = \"curve\"\ncurve = [[0.5, 0.2], [0.4, 1.0]]"), "the points' albedos must rise"},
      {"curve point out of range", one("output = \"curve\"\ncurve = [[0, 0], [1, 2]]"), "each point is [ALBEDO 0..1.5, BRIGHTNESS 0..1]"},
      {"curve point of three", one("output = \"curve\"\ncurve = [[0, 0, 0], [1, 1]]"), "handler.curve (line 4): must be a list of 2 numbers"},
      {"gamma 0", one("output = \"curve\"\ngamma = 0"), "handler.gamma (line 4): must be more than 0"},
      {"white 2", one("output = \"curve\"\nwhite = 2"), "handler.white (line 4)"},
      {"pair_seconds on grey", one("pair_seconds = 60"), "pair_seconds and max_pending are for output = \"false-colour\""},
      {"false colour of one channel", one("output = \"false-colour\"\nchannels = [\"ch02\"]"), "needs channels = [VISIBLE, INFRARED]"},
      {"false colour of two infrared", one("output = \"false-colour\"\nchannels = [\"ch13\", \"ch14\"]"), "needs channels = [VISIBLE, INFRARED]"},
      {"pair_seconds 0", one("output = \"false-colour\"\nchannels = [\"ch02\", \"ch14\"]\npair_seconds = 0"), "handler.pair_seconds (line 5): must be more than 0"},
      {"max_pending 0", one("output = \"false-colour\"\nchannels = [\"ch02\", \"ch14\"]\nmax_pending = 0"), "handler.max_pending (line 5): must be from 1 to 16"},
      {"crop not a table", one("crop = [1, 2]"), "handler.crop (line 3): must be a table"},
      {"crop without lat", one("crop = { lon = [-100, -60] }"), "needs both lon"},
      {"crop lon reversed", one("crop = { lon = [-60, -100], lat = [10, 50] }"), "handler.crop.lon (line 3): must be [WEST, EAST]"},
      {"crop lon beyond 180", one("crop = { lon = [-200, -60], lat = [10, 50] }"), "handler.crop.lon (line 3)"},
      {"crop lat beyond 90", one("crop = { lon = [-100, -60], lat = [10, 95] }"), "handler.crop.lat (line 3): must be [SOUTH, NORTH]"},
      {"crop lat of text", one("crop = { lon = [-100, -60], lat = [\"10\", 50] }"), "handler.crop.lat (line 3): must be a number"},
      {"crop unknown key", one("crop = { lon = [-100, -60], lat = [10, 50], zoom = 2 }"), "handler.crop.zoom (line 3): unknown key"},
      {"overlay colour", one("overlay = { coastlines = true, colour = \"#ffff0\" }"), "handler.overlay.colour (line 3): must be a colour"},
      {"overlay width 0", one("overlay = { coastlines = true, width = 0 }"), "handler.overlay.width (line 3): must be more than 0"},
      {"overlay width of text", one("overlay = { coastlines = true, width = \"1\" }"), "handler.overlay.width (line 3): must be a number"},
      {"overlay coastlines a number", one("overlay = { coastlines = 1 }"), "handler.overlay.coastlines (line 3): must be true or false"},
      {"overlay of nothing", one("overlay = { colour = \"#ffffff\" }"), "draws nothing"},
      {"overlay grid too wide", one("overlay = { grid = 100 }"), "handler.overlay.grid (line 3)"},
      {"overlay unknown key", one("overlay = { coastlines = true, rivers = true }"), "handler.overlay.rivers (line 3): unknown key"},
      {"animate without frames", one("animate = { max_bytes = 100000 }"), "needs frames = N"},
      {"animate frames 0", one("animate = { frames = 0 }"), "handler.animate.frames (line 3): must be from 1 to 100"},
      {"animate bytes too few", one("animate = { frames = 3, max_bytes = 10 }"), "handler.animate.max_bytes (line 3)"},
      {"animate template", one("animate = { frames = 3, name_template = \"../x\" }"), "handler.animate.name_template (line 3)"},
      {"animate unknown key", one("animate = { frames = 3, fps = 2 }"), "handler.animate.fps (line 3): unknown key"},
  };
  for (const bad& c : cases) {
    products_config config;
    // Starts from settings that already hold a handler, so a loader that clears or partly fills
    // the list before it finds the mistake is caught by the comparison with before. An empty start
    // would hide a cleared list.
    config.handlers = {handler_config{}};
    config.handlers[0].name = "kept";
    const products_config before = config;
    const Status s = Load(c.text, config);
    ASSERT_FALSE(s.ok()) << c.what;
    EXPECT_NE(s.why().find(c.says), std::string::npos) << c.what << ": " << s.why();
    EXPECT_EQ(config, before) << c.what;
  }
}

// The fields and filters, each expanded for one GOES-16 mesoscale image.
TEST(NameTemplate, FieldsFiltersAndTimes) {
  product_identity id;
  id.satellite = "goes16";
  id.region = "m1";
  id.channel = "ch02";
  id.name = "OR_ABI-L2-CMIPM1-M6C02_G16_s20190601900310";
  id.awips = "FFWMOB";
  id.handler = "vis";
  // The .4 of a second is there to be dropped: the expected names end in 190031. The date is the
  // 60th day of 2019 (31 + 28 + 1) and a Friday, which the %j and %a case relies on.
  id.time_ms = ParseIsoTime("2019-03-01T19:00:31.4Z");
  struct one {
    std::string templ, want;
  };
  // Filters run from left to right, so {satellite|upper|lower} ends as goes16. The part after a
  // colon is an argument and is applied before the filters: {region:long|upper} first becomes
  // Mesoscale 1, then capitals. Slashes in the template make folders, and a doubled one counts
  // once.
  const std::vector<one> cases = {
      {"{filename}", "OR_ABI-L2-CMIPM1-M6C02_G16_s20190601900310"},
      {"{satellite}/{region}/{channel}", "goes16/m1/ch02"},
      {"{region:long}", "Mesoscale 1"},
      {"{region:long|lower}", "mesoscale 1"},
      {"{region:long|upper}", "MESOSCALE 1"},
      {"{channel|upper}_{satellite|upper|lower}", "CH02_goes16"},
      {"{time:%Y%m%dT%H%M%SZ}", "20190301T190031Z"},
      {"{time:%H%M}", "1900"},
      {"{time:%j %a %b}", "060 Fri Mar"},
      {"{time:%Y-%m-%d}/{time:%H}", "2019-03-01/19"},
      {"{time:%T}", "19_00_31"},  // ':' is not a name's character: made safe
      {"{awips}/{handler}", "FFWMOB/vis"},
      {"{date}/{stamp}", "2019-03-01/20190301T190031Z"},
      {"a//b/{channel}", "a/b/ch02"},
  };
  for (const one& c : cases) {
    Result<std::string> name = ExpandNameTemplate(c.templ, id);
    ASSERT_TRUE(name.ok()) << c.templ << ": " << name.why();
    EXPECT_EQ(name.value(), c.want) << c.templ;
  }
  // Region names of both satellites.
  EXPECT_EQ(RegionLongName("fd"), "Full Disk");
  EXPECT_EQ(RegionLongName("conus"), "CONUS");
  EXPECT_EQ(RegionLongName("m2"), "Mesoscale 2");
  EXPECT_EQ(RegionLongName("ela"), "Extended Local Area");
  // A region without a long name falls back to its short one in capitals, so the field is still
  // filled.
  EXPECT_EQ(RegionLongName("xyz"), "XYZ");
}

// A value from the headers cannot lead anywhere: each field is one safe name. The
// template's own text cannot either: such templates are refused.
TEST(NameTemplate, UnsafeExpansionsRefused) {
  product_identity id;
  id.name = "../../etc/passwd";
  id.satellite = "goes16";
  Result<std::string> name = ExpandNameTemplate("out/{filename}", id);
  ASSERT_TRUE(name.ok()) << name.why();
  // The search starts at index 4, just after "out/", so it finds only slashes that came from the
  // field's value. The template's own slash is allowed.
  EXPECT_EQ(name.value().find('/', 4), std::string::npos) << name.value();
  EXPECT_EQ(name.value().rfind("out/", 0), 0u) << name.value();
  id.name = "..";
  name = ExpandNameTemplate("{filename}", id);
  ASSERT_TRUE(name.ok());
  // A lone \"..\" contains no slash, so replacing separators is not enough; as a whole name it
  // would still mean the parent folder.
  EXPECT_NE(name.value(), "..");
  id.name = std::string(300, 'x');
  name = ExpandNameTemplate("{filename}", id);
  ASSERT_TRUE(name.ok());
  EXPECT_LE(name.value().size(), 160u) << "a name cut to fit";
  // Covers absolute and server paths, dot folders at the start and in the middle, a missing file
  // name, empty or unusable time formats, an unknown region argument and unpaired braces. %D is
  // refused although %T is accepted: it writes a date with slashes, not colons.
  for (const std::string bad : {"/abs/{channel}", "\\\\server/{channel}", "../{channel}", "a/../../b",
                                "./{channel}", "{channel}/", "", "{time:}", "{time:%E}", "{time:%D}",
                                "{region:short}", "{channel", "channel}"}) {
    EXPECT_FALSE(CheckNameTemplate(bad).ok()) << bad;
    // Expansion must refuse the same templates by itself, so a caller that skips CheckNameTemplate
    // gets an error and not a path.
    EXPECT_FALSE(ExpandNameTemplate(bad, id).ok()) << bad;
  }
  // The layouts know the new fields too.
  EXPECT_TRUE(CheckLayout("{satellite}/{region:long}/{time:%Y}/{awips}.{ext}").ok());
}

// Half-way between red and blue: RGB mixes to purple at half strength, HSV goes round the
// hue circle the short way (through magenta) at full strength; a grey stop takes the
// other's hue, so grey to red passes through pale reds.
TEST(Gradients, RgbAndHsvMixAtTheMidpoint) {
  const std::vector<gradient_stop> red_blue = {{200, 0xff, 0, 0}, {300, 0, 0, 0xff}};
  // Half of 255 is 127.5, which is rounded up to 128; cutting it off would give 127.
  EXPECT_EQ(GradientColourBy(red_blue, 250, interpolation::rgb), (std::array<uint8_t, 3>{128, 0, 128}));
  // Red has hue 0 and blue 240 degrees. The short way is 120 degrees backwards, so the middle is
  // at 300, magenta; the long way would pass through green at 120.
  EXPECT_EQ(GradientColourBy(red_blue, 250, interpolation::hsv), (std::array<uint8_t, 3>{255, 0, 255}));
  const std::vector<gradient_stop> red_green = {{0, 0xff, 0, 0}, {1, 0, 0xff, 0}};
  // Hues 0 and 120 meet at 60 degrees, which is full yellow, while the RGB mix of the same stops
  // below is a darker yellow.
  EXPECT_EQ(GradientColourBy(red_green, 0.5, interpolation::hsv), (std::array<uint8_t, 3>{255, 255, 0}));
  EXPECT_EQ(GradientColourBy(red_green, 0.5, interpolation::rgb), (std::array<uint8_t, 3>{128, 128, 0}));
  const std::vector<gradient_stop> grey_red = {{0, 0x80, 0x80, 0x80}, {1, 0xff, 0, 0}};
  // Grey has no saturation and so no hue of its own. Taking red's hue keeps green and blue equal
  // at the midpoint; the checks test that relation and not exact bytes.
  const auto pale = GradientColourBy(grey_red, 0.5, interpolation::hsv);
  EXPECT_GT(pale[0], pale[1]);
  EXPECT_EQ(pale[1], pale[2]);
  // At and beyond the ends, both are the end stops' colours.
  for (const interpolation how : {interpolation::rgb, interpolation::hsv}) {
    EXPECT_EQ(GradientColourBy(red_blue, 100, how), (std::array<uint8_t, 3>{255, 0, 0}));
    EXPECT_EQ(GradientColourBy(red_blue, 300, how), (std::array<uint8_t, 3>{0, 0, 255}));
  }
  // The built-in ones by channel, each with stops rising.
  EXPECT_EQ(ChannelGradientName("ch07"), "fire");
  EXPECT_EQ(ChannelGradientName("ch09"), "water-vapour");
  EXPECT_EQ(ChannelGradientName("ch13"), "cloud-tops");
  EXPECT_EQ(ChannelGradientName("ir105"), "cloud-tops");
  EXPECT_EQ(ChannelGradientName("ch11"), "infrared");
  EXPECT_EQ(ChannelGradientName("vi006"), "albedo");
  for (const char* n : {"infrared", "water-vapour", "fire", "cloud-tops", "sandwich", "albedo"}) {
    const std::vector<gradient_stop> g = NamedGradient(n);
    // Must stop the test when it fails: the loop below compares neighbours, and with an empty list
    // it would pass without checking anything.
    ASSERT_GE(g.size(), 2u) << n;
    // Strictly less, the same rule that settings files must follow for their own stops: two equal
    // values are as wrong as falling ones.
    for (size_t i = 1; i < g.size(); ++i) EXPECT_LT(g[i - 1].value, g[i].value) << n;
  }
}

// The visible tone curve over albedo: a percent table taken as a fraction, a gamma with
// its white point, and points between which it is linear.
TEST(Gradients, ToneCurvesOverAlbedo) {
  calibration percent;
  percent.unit = "PERCENT";
  percent.points = {{0, 0}, {255, 100}};
  const std::vector<double> albedo = AlbedoValues(percent, 256);
  ASSERT_EQ(albedo.size(), 256u);
  EXPECT_DOUBLE_EQ(albedo[255], 1.0);
  // Count 51 is a fifth of 255, so the table gives 20 percent and the albedo is 0.2. A small
  // tolerance allows for rounding in the interpolation and the division by 100.
  EXPECT_NEAR(albedo[51], 0.2, 1e-12);
  // No table: the count's share.
  EXPECT_DOUBLE_EQ(AlbedoValues(calibration{}, 5)[2], 0.5);
  // The arguments after the albedos are curve points, gamma and white point. With no points, gamma
  // 0.5 is a square root: count 64 is albedo 0.251, its root 0.501, and 255 times that rounds to
  // 128.
  const std::vector<uint8_t> root = ToneTable(albedo, {}, 0.5, 1.0);
  EXPECT_EQ(root[0], 0);
  EXPECT_EQ(root[64], 128);  // sqrt(0.25)
  EXPECT_EQ(root[255], 255);
  // Albedo is divided by the white point and held at 1. Count 128 is 0.502, already above 0.5, so
  // it is full white; count 64 gives 0.251 / 0.5 = 0.502, or 128.
  const std::vector<uint8_t> white_half = ToneTable(albedo, {}, 1.0, 0.5);
  EXPECT_EQ(white_half[128], 255);
  EXPECT_EQ(white_half[64], 128);
  // Points take the place of gamma: 0.5 is passed here too, yet albedo 0.4 gives a plain half.
  // With the root applied as well, count 102 would come out near 180.
  const std::vector<uint8_t> points = ToneTable(albedo, {{0.2, 0}, {0.6, 1}}, 0.5, 1.0);
  EXPECT_EQ(points[25], 0);     // below the first point
  EXPECT_EQ(points[102], 128);  // albedo 0.4, half-way
  EXPECT_EQ(points[200], 255);  // above the last
}

// The identifier is looked for on the line after the bulletin heading, and the file name is the
// fallback. When neither gives one the result is empty, not an error.
TEST(Awips, FromTheTextOrItsName) {
  struct one {
    std::string text, name, want;
  };
  // The headings vary in what surrounds them: control characters, a sequence number, a ZCZC line,
  // a suffix such as RRA, and either line ending. In the fourth case SVRMOB stands in the text
  // without a heading, so it is ignored and the last part of the file name, FFWMOBAL, is cut to
  // six letters. MESSAGE.lrit shows that not every name yields an identifier.
  const std::vector<one> cases = {
      {"\x01\r\r\n123\r\r\nWUUS54 KMOB 011915\r\r\nSVRMOB\r\r\nSevere Thunderstorm Warning", "", "SVRMOB"},
      {"WGUS84 KLIX 011920 RRA\nFFSLIX\n\nFlash flood statement", "x.TXT", "FFSLIX"},
      {"ZCZC\nFPUS51 KOKX 011900\nZFPOKX\nzone forecast", "", "ZFPOKX"},
      {"no heading here\nSVRMOB\n", "A_WDUS52KMOB011915_C_KWIN_20190301191500_123456-2-FFWMOBAL.TXT", "FFWMOB"},
      {"", "FFWMOBAL.TXT", "FFWMOB"},
      {"A message for the station.\n", "MESSAGE.lrit", ""},
      {"WUUS54 KMOB 011915\nnot an id at all\n", "", ""},
  };
  for (const one& c : cases) EXPECT_EQ(AwipsIdentifier(c.text, c.name), c.want) << c.text;
}

}  // namespace
}  // namespace lrit::products
