/*
 * Turns the command line's products options into one products_config. A program puts the table
 * from ProductLongOptions into its getopt_long call, hands each code that IsProductOption accepts
 * to TakeProductOption, and calls ResolveProductConfig once the command line is read. An option's
 * index in `setting` ties the steps together: it selects the row of kOptions, the offset from
 * `first_value` and the case in Apply. Apply runs twice for each setting, first on a scratch
 * configuration to check the value, then on the real one after the settings file is loaded.
 */
#include "products/options.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "products/layout.h"

namespace lrit::products {

namespace {

// The values run from 0 without gaps because they index kOptions and are added to `first_value`. A
// new setting goes before SETTING_COUNT, with its row at the same place in kOptions and its own
// case in Apply; without that case its value would be accepted and do nothing.
enum setting : int {
  PRODUCTS,
  PRODUCTS_CONFIG,
  PRINT_CONFIG,
  LAYOUT,
  FORMAT,
  JPEG_QUALITY,
  DOWNSCALE,
  TIMEOUT,
  ENHANCE,
  IR_GRADIENT,
  WV_GRADIENT,
  STRETCH,
  EMWIN_TEXT,
  SATELLITES,
  REGIONS,
  CHANNELS,
  PRODUCT_IDS,
  OTHER_LAYOUT,
  VISIBLE_GAMMA,
  MIN_PIXELS,
  MAX_PER_MINUTE,
  MAX_ZIP_MEMBERS,
  SETTING_COUNT,
};

// One row of the option table: the long name without its dashes, and whether the option takes an
// argument.
struct entry {
  const char* name;
  bool value;
};
// In the order of `setting`.
constexpr entry kOptions[SETTING_COUNT] = {
    {"products", true},         {"products-config", true},   {"print-config", false},
    {"product-layout", true},   {"product-format", true},    {"product-jpeg-quality", true},
    {"product-downscale", true}, {"product-timeout", true},  {"product-enhance", true},
    {"product-ir-gradient", true}, {"product-wv-gradient", true}, {"product-stretch", true},
    {"product-emwin-text", true}, {"product-satellites", true}, {"product-regions", true},
    {"product-channels", true}, {"product-ids", true}, {"product-other-layout", true},
    {"product-visible-gamma", true}, {"product-min-pixels", true},
    {"product-max-per-minute", true}, {"product-max-zip-members", true},
};

// Splits at commas and drops empty items, so "a,,b," gives "a" and "b", and an empty text gives an
// empty list. Blanks around an item are kept.
std::vector<std::string> List(const std::string& text) {
  std::vector<std::string> items;
  size_t at = 0;
  // With `<=` the last item needs no comma after it: the end of the text counts as one, and `at`
  // then becomes size + 1, which ends the loop.
  while (at <= text.size()) {
    size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    if (comma > at) items.push_back(text.substr(at, comma - at));
    at = comma + 1;
  }
  return items;
}

// The whole text must be one number: "12x", an empty text and a value out of double's range fail.
// strtod also reads "nan", so callers write their range tests as !(x > 0), which NaN fails too.
// `out` is written even on failure.
bool Number(const std::string& text, double& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtod(text.c_str(), &end);
  return !text.empty() && end != text.c_str() && *end == '\0' && errno == 0;
}

// Base 10 only, with both bounds included. `out` changes only on success, so callers can pass a
// field of the configuration directly. The bounds must fit an int, since the checked long is cast
// to one.
bool Integer(const std::string& text, long low, long high, int& out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  // An empty text needs its own test: strtol would leave `end` on the terminating NUL and give 0,
  // which looks like a good number.
  if (text.empty() || *end != '\0' || errno != 0 || v < low || v > high) return false;
  out = static_cast<int>(v);
  return true;
}

// Lower case words only; for anything else `out` keeps its value.
bool YesNo(const std::string& text, bool& out) {
  if (text == "yes" || text == "on" || text == "true") return out = true, true;
  if (text == "no" || text == "off" || text == "false") return out = false, true;
  return false;
}

// The value of one hex digit in either case, or -1, which lets the caller tell a wrong character
// from a 0.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "VALUE:#rrggbb,VALUE:#rrggbb,...", values rising.
bool Gradient(const std::string& text, std::vector<gradient_stop>& out) {
  // The stops are collected here and moved to `out` only when all are good, so a refused text
  // leaves the earlier gradient whole.
  std::vector<gradient_stop> stops;
  for (const std::string& item : List(text)) {
    const size_t colon = item.find(':');
    if (colon == std::string::npos) return false;
    gradient_stop stop;
    const std::string colour = item.substr(colon + 1);
    // The length of 7 must be checked before the digits are read, since the loop below goes up to
    // index 6.
    if (!Number(item.substr(0, colon), stop.value) || colour.size() != 7 || colour[0] != '#') {
      return false;
    }
    uint8_t rgb[3];
    for (int i = 0; i < 3; ++i) {
      const int hi = Hex(colour[static_cast<size_t>(1 + 2 * i)]);
      const int lo = Hex(colour[static_cast<size_t>(2 + 2 * i)]);
      if (hi < 0 || lo < 0) return false;
      // Two digits make one byte: in "#ff8000" the pair "80" gives 8 * 16 + 0 = 128.
      rgb[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    stop.r = rgb[0];
    stop.g = rgb[1];
    stop.b = rgb[2];
    // Equal values are refused as well as falling ones. Written as a negated `>`, the test also
    // refuses NaN, on either side of the comparison.
    if (!stops.empty() && !(stop.value > stops.back().value)) return false;
    stops.push_back(stop);
  }
  if (stops.size() < 2) return false;
  out = std::move(stops);
  return true;
}

// Checks the text `v` for setting `which` and stores it in `c`. A failure's message begins with
// the option and its value, such as "--product-downscale '0': ", so the user sees which one to
// correct.
Status Apply(int which, const std::string& v, products_config& c) {
  const std::string option = std::string("--") + kOptions[which].name + " '" + v + "': ";
  double low = 0, high = 0;
  switch (which) {
    case LAYOUT:
      if (Status s = CheckLayout(v); !s.ok()) return Status::Failed(option + s.why());
      c.layout = v;
      return Status();
    case OTHER_LAYOUT:
      if (Status s = CheckLayout(v); !s.ok()) return Status::Failed(option + s.why());
      c.other_layout = v;
      return Status();
    case VISIBLE_GAMMA:
      // Number has already written `low`, but the field is set only after the range test, so a
      // refused value never reaches the configuration.
      if (!Number(v, low) || !(low > 0 && low <= 4)) {
        return Status::Failed(option + "give a power more than 0, at most 4");
      }
      c.visible_gamma = low;
      return Status();
    case FORMAT:
      if (v != "png" && v != "jpeg") return Status::Failed(option + "give png or jpeg");
      c.image_format = v;
      return Status();
    case JPEG_QUALITY:
      if (!Integer(v, 1, 100, c.jpeg_quality)) return Status::Failed(option + "give 1 to 100");
      return Status();
    case DOWNSCALE:
      if (!Integer(v, 1, 64, c.downscale)) return Status::Failed(option + "give 1 to 64");
      return Status();
    case TIMEOUT:
      if (!Number(v, low) || !(low > 0)) return Status::Failed(option + "give seconds, more than 0");
      c.segment_timeout_seconds = low;
      return Status();
    case MIN_PIXELS:
      if (!Integer(v, 1, 1 << 30, c.min_image_pixels)) return Status::Failed(option + "give pixels, 1 or more");
      return Status();
    case MAX_PER_MINUTE:
      if (!Integer(v, 0, 1 << 30, c.max_products_per_minute)) {
        return Status::Failed(option + "give products, 0 for no bound");
      }
      return Status();
    case MAX_ZIP_MEMBERS:
      if (!Integer(v, 0, 1 << 30, c.max_zip_members)) {
        return Status::Failed(option + "give members, 0 for no bound");
      }
      return Status();
    case ENHANCE:
      if (!YesNo(v, c.enhance)) return Status::Failed(option + "give yes or no");
      return Status();
    case EMWIN_TEXT:
      if (!YesNo(v, c.emwin_text)) return Status::Failed(option + "give yes or no");
      return Status();
    case IR_GRADIENT:
    case WV_GRADIENT:
      // Both gradients share the parser; only the field that receives the stops differs.
      if (!Gradient(v, which == IR_GRADIENT ? c.ir_gradient : c.wv_gradient)) {
        return Status::Failed(option + "give two or more VALUE:#rrggbb, values rising");
      }
      return Status();
    case STRETCH: {
      const std::vector<std::string> two = List(v);
      // "0.5,99.5" passes, while "2,2" fails because LOW must be below HIGH. The tests run left to
      // right, so the size is known to be 2 before two[0] and two[1] are read.
      if (two.size() != 2 || !Number(two[0], low) || !Number(two[1], high) || !(low >= 0) ||
          !(low < high) || !(high <= 100)) {
        return Status::Failed(option + "give LOW,HIGH percentages, 0 <= LOW < HIGH <= 100");
      }
      c.stretch_low_percent = low;
      c.stretch_high_percent = high;
      return Status();
    }
    // The names in these three lists are stored as typed, without a check against known ones. Each
    // list replaces the one from the settings file and does not add to it.
    case SATELLITES: c.satellites = List(v); return Status();
    case REGIONS: c.regions = List(v); return Status();
    case CHANNELS: c.channels = List(v); return Status();
    case PRODUCT_IDS: {
      // Emptied first because the ids are appended one by one; otherwise they would join those
      // from the settings file or from an earlier use of the option.
      c.product_ids.clear();
      for (const std::string& item : List(v)) {
        int id = 0;
        if (!Integer(item, 0, 65535, id)) return Status::Failed(option + "give numbers 0 to 65535");
        c.product_ids.push_back(id);
      }
      return Status();
    }
    default:
      return Status();
  }
}

}  // namespace

// With a `first_value` of 1000, --product-jpeg-quality (index 5) gets the code 1005. The names
// point at string literals, so they stay valid for as long as the program runs.
std::vector<option> ProductLongOptions(int first_value) {
  std::vector<option> table;
  for (int i = 0; i < SETTING_COUNT; ++i) {
    // The null flag pointer makes getopt_long return the code itself instead of storing it and
    // returning 0.
    table.push_back({kOptions[i].name, kOptions[i].value ? required_argument : no_argument,
                     nullptr, first_value + i});
  }
  return table;
}

// The program's own option codes must lie outside this range, or they would be taken for products'
// options.
bool IsProductOption(int c, int first_value) {
  return c >= first_value && c < first_value + SETTING_COUNT;
}

// `value` may be null only for --print-config, which doesn't read it; the other branches build a
// string from it.
Status TakeProductOption(int c, int first_value, const char* value, product_options& options) {
  const int which = c - first_value;
  if (which == PRODUCTS) {
    options.dir = value;
    if (options.dir.empty()) return Status::Failed("--products: give a folder");
  } else if (which == PRODUCTS_CONFIG) {
    options.config_file = value;
  } else if (which == PRINT_CONFIG) {
    options.print_config = true;
  } else {
    // Checked now, so that a wrong value is a usage error; applied over the file later.
    products_config check;
    // `check` is thrown away: only the verdict counts here, and a refused value is not added to
    // the settings.
    if (Status s = Apply(which, value, check); !s.ok()) return s;
    // The index is stored, not getopt's code, so ResolveProductConfig can do without
    // `first_value`.
    options.settings.emplace_back(which, value);
  }
  return Status();
}

// Whatever `config` held before is dropped. After a failure it may be only partly filled and is
// not meant for use.
Status ResolveProductConfig(const product_options& options, products_config& config) {
  config = products_config{};
  if (options.dir.empty() && !options.print_config &&
      (!options.settings.empty() || !options.config_file.empty())) {
    return Status::Failed("the products' settings need --products DIR");
  }
  if (!options.config_file.empty()) {
    if (Status s = LoadConfig(options.config_file, config); !s.ok()) return s;
    // The file's layouts are checked before the options are applied, so a wrong one fails even
    // when an option would replace it. The message names the file, as no option is to blame.
    for (const std::string* layout : {&config.layout, &config.other_layout}) {
      if (Status s = CheckLayout(*layout); !s.ok()) {
        return Status::Failed(options.config_file + ": " + s.why());
      }
    }
  }
  // Applied in the order given, so the last use of an option wins: a downscale of 2 in the file,
  // then 4 and 8 as options, ends as 8.
  for (const auto& [which, value] : options.settings) {
    if (Status s = Apply(which, value, config); !s.ok()) return s;
  }
  return Status();
}

// The defaults and ranges in this text are typed by hand, not read from products_config or Apply,
// so a change there has to be repeated here.
std::string ProductOptionsHelp() {
  return "Products (what a station owner looks at, laid out by satellite, region, channel\n"
         "and UTC time; see the README's Products section):\n"
         "      --products DIR       make products into DIR, created when missing\n"
         "      --products-config FILE\n"
         "                           read the products' settings from FILE (TOML); the\n"
         "                           options below win over it. Its [[handler]] tables\n"
         "                           make several pictures of an image (grey, curve,\n"
         "                           gradient, false-colour), named by templates\n"
         "      --print-config       print the products' settings (the defaults, FILE and\n"
         "                           the options below applied) as TOML, and end\n"
         "      --product-layout TEMPLATE\n"
         "                           where a product goes below DIR, default\n"
         "                           {satellite}/{region}/{channel}/{date}/\n"
         "                           {SATELLITE}_{REGION}_{CHANNEL}_{stamp}.{ext}\n"
         "                           fields: {satellite} {region} {channel} (lower case),\n"
         "                           {SATELLITE} {REGION} {CHANNEL} (upper case), {date}\n"
         "                           (2019-03-01), {stamp} (20190301T190031Z), {time}\n"
         "                           (190031), {year} {month} {day} {hour} {minute}\n"
         "                           {second}, {ext}, {filename} (the file's own name)\n"
         "      --product-other-layout TEMPLATE\n"
         "                           the same for files other than images, default\n"
         "                           {satellite}/{region}/{channel}/{date}/{filename}.{ext}\n"
         "      --product-format png|jpeg     image files (default png)\n"
         "      --product-jpeg-quality N      JPEG quality 1-100 (default 90)\n"
         "      --product-downscale N         images 1/N of full size (default 1)\n"
         "      --product-timeout SECONDS     write an image as partial once its segments\n"
         "                           have stopped for this long in stream time (the\n"
         "                           headers' times; default 300)\n"
         "      --product-enhance yes|no      colour infrared and water vapour images by\n"
         "                           brightness temperature, stretch visible ones, beside\n"
         "                           the grey image (default yes)\n"
         "      --product-ir-gradient STOPS   infrared colours: VALUE:#rrggbb,... in\n"
         "                           kelvin, values rising\n"
         "      --product-wv-gradient STOPS   water vapour colours, the same way\n"
         "      --product-stretch LOW,HIGH    visible stretch: the percentiles made black\n"
         "                           and white, over the Earth's disc (default 0.5,99.5)\n"
         "      --product-visible-gamma G     visible: black at zero albedo, white at HIGH,\n"
         "                           the albedo raised to G between (default 0.5, a\n"
         "                           square root); 1: the linear stretch LOW to HIGH\n"
         "      --product-emwin-text yes|no   EMWIN text files (default no: they flood)\n"
         "      --product-min-pixels N        images of fewer pixels are left out (default 16)\n"
         "      --product-max-per-minute N    at most N products a minute (of the received\n"
         "                           clock; for lrit-products of the headers' times);\n"
         "                           0: no bound (default 600)\n"
         "      --product-max-zip-members N   at most N members unpacked from a zip; 0: no\n"
         "                           bound (default 100)\n"
         "      --product-satellites LIST     only these satellites (goes16,gk2a,...)\n"
         "      --product-regions LIST        only these regions (fd,m1,m2,...)\n"
         "      --product-channels LIST       only these channels (ch02,ch14,ir105,...)\n"
         "      --product-ids LIST            only these NOAA product ids\n";
}

}  // namespace lrit::products
