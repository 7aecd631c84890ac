#include "products/enhance.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

namespace lrit::products {
namespace {

constexpr int kMaxLevels = 65536;

// The built-in infrared gradient, by brightness temperature. Warm surfaces and low clouds
// stay in grey as on a plain infrared image (warm dark, cold light); from about -31 C,
// where convective cloud tops start, colours get brighter and more vivid the colder the
// top, so that the strongest storms stand out at a glance:
//   kelvin  colour    what is usually that warm
//   170     #ffffff   overshooting tops, the coldest seen (white)
//   183     #ff00ff   very deep convection (magenta)
//   193     #ff0000   deep convection (red)
//   203     #ff8c00   (orange)
//   213     #ffff00   (yellow)
//   223     #00c800   high cloud tops (green)
//   233     #0050ff   (blue)
//   242     #00c8ff   the first tall clouds, -31 C (cyan)
//   243     #e6e6e6   mid-level cloud (light grey: the grey ramp starts here)
//   270     #a0a0a0   low cloud
//   300     #404040   sea and land surface
//   330     #000000   hot desert in the afternoon (black)
const std::vector<gradient_stop> kInfrared = {
    {170, 0xff, 0xff, 0xff}, {183, 0xff, 0x00, 0xff}, {193, 0xff, 0x00, 0x00},
    {203, 0xff, 0x8c, 0x00}, {213, 0xff, 0xff, 0x00}, {223, 0x00, 0xc8, 0x00},
    {233, 0x00, 0x50, 0xff}, {242, 0x00, 0xc8, 0xff}, {243, 0xe6, 0xe6, 0xe6},
    {270, 0xa0, 0xa0, 0xa0}, {300, 0x40, 0x40, 0x40}, {330, 0x00, 0x00, 0x00},
};

// The built-in water vapour gradient, by brightness temperature. Water vapour channels see
// the upper and middle troposphere: cold means moist air or high cloud (white to blue),
// warm means dry air that lets the warmer layers below show (grey to brown and orange):
//   kelvin  colour    what it shows
//   180     #ffffff   high cloud tops
//   210     #7fb2ff   very moist upper air (light blue)
//   230     #1e50c8   moist (blue)
//   240     #b4b4b4   moderately moist (light grey)
//   250     #6e6e6e   moderately dry (dark grey)
//   260     #8c5a28   dry (brown)
//   275     #ff8c00   very dry, sinking air (orange)
const std::vector<gradient_stop> kWaterVapour = {
    {180, 0xff, 0xff, 0xff}, {210, 0x7f, 0xb2, 0xff}, {230, 0x1e, 0x50, 0xc8},
    {240, 0xb4, 0xb4, 0xb4}, {250, 0x6e, 0x6e, 0x6e}, {260, 0x8c, 0x5a, 0x28},
    {275, 0xff, 0x8c, 0x00},
};

// Shortwave infrared (3.9 um) sees fires: the grey ramp of an infrared image up to about
// 300 K, then hot spots in yellow, orange, red and, for the hottest, white.
const std::vector<gradient_stop> kFire = {
    {200, 0xff, 0xff, 0xff}, {295, 0x40, 0x40, 0x40}, {310, 0xff, 0xff, 0x00},
    {325, 0xff, 0x80, 0x00}, {340, 0xff, 0x00, 0x00}, {380, 0xff, 0xff, 0xff},
};

// Window infrared cloud tops: the colder, the more vivid; warm surfaces in grey.
const std::vector<gradient_stop> kCloudTops = {
    {180, 0xff, 0xff, 0xff}, {188, 0xff, 0x00, 0xff}, {198, 0xff, 0x00, 0x00},
    {208, 0xff, 0xa0, 0x00}, {218, 0xff, 0xff, 0x00}, {228, 0x00, 0xd0, 0x00},
    {238, 0x00, 0x60, 0xff}, {248, 0x00, 0xe0, 0xff}, {253, 0xd0, 0xd0, 0xd0},
    {310, 0x00, 0x00, 0x00},
};

// The false colour's infrared colour, multiplied into the visible brightness: white (the
// visible as it is) from 245 K up, the coldest tops coloured.
const std::vector<gradient_stop> kSandwich = {
    {195, 0xff, 0x00, 0xff}, {205, 0xff, 0x00, 0x00}, {215, 0xff, 0xa5, 0x00},
    {225, 0xff, 0xff, 0x00}, {235, 0x00, 0xff, 0x00}, {240, 0x00, 0xff, 0xff},
    {245, 0xff, 0xff, 0xff},
};

const std::vector<gradient_stop> kAlbedo = {{0, 0, 0, 0}, {1, 0xff, 0xff, 0xff}};

std::string Lower(std::string_view s) {
  std::string l(s);
  for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return l;
}

bool StartsWith(const std::string& s, std::string_view prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

enum class band { unknown, visible, infrared, water_vapour };

// What a channel name says about its band. GOES-R ABI numbers its 16 bands ("ch02", "c14",
// "14"): 1-6 visible and near infrared, 8-10 water vapour, 7 and 11-16 infrared; GK-2A AMI
// names them by band and wavelength ("vi006", "nr013", "sw038", "wv063", "ir105").
band BandOf(std::string_view channel) {
  const std::string c = Lower(channel);
  if (StartsWith(c, "wv")) return band::water_vapour;
  if (StartsWith(c, "ir") || StartsWith(c, "sw")) return band::infrared;
  if (StartsWith(c, "vi") || StartsWith(c, "nr")) return band::visible;
  std::string_view digits = c;
  if (StartsWith(c, "ch")) {
    digits.remove_prefix(2);
  } else if (StartsWith(c, "c")) {
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.size() > 2 ||
      !std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; })) {
    return band::unknown;
  }
  const int abi = std::stoi(std::string(digits));
  if (abi >= 1 && abi <= 6) return band::visible;
  if (abi >= 8 && abi <= 10) return band::water_vapour;
  if (abi == 7 || (abi >= 11 && abi <= 16)) return band::infrared;
  return band::unknown;
}

uint8_t Level(int count, int levels) {
  if (levels <= 1) return 0;
  return static_cast<uint8_t>((count * 255 + (levels - 1) / 2) / (levels - 1));
}

uint8_t Mix(uint8_t a, uint8_t b, double t) {
  return static_cast<uint8_t>(std::lround(a + (b - a) * t));
}

}  // namespace

std::vector<gradient_stop> DefaultInfraredGradient() { return kInfrared; }

namespace {
const std::pair<const char*, const std::vector<gradient_stop>*> kNamed[] = {
    {"infrared", &kInfrared}, {"water-vapour", &kWaterVapour}, {"fire", &kFire},
    {"cloud-tops", &kCloudTops}, {"sandwich", &kSandwich},    {"albedo", &kAlbedo},
};

// Hue in degrees (0..360), saturation and value (0..1).
std::array<double, 3> Hsv(uint8_t r8, uint8_t g8, uint8_t b8) {
  const double r = r8 / 255.0, g = g8 / 255.0, b = b8 / 255.0;
  const double high = std::max({r, g, b}), low = std::min({r, g, b}), d = high - low;
  double h = 0;
  if (d > 0) {
    if (high == r) h = 60 * std::fmod((g - b) / d + 6, 6.0);
    else if (high == g) h = 60 * ((b - r) / d + 2);
    else h = 60 * ((r - g) / d + 4);
  }
  return {h, high > 0 ? d / high : 0, high};
}

std::array<uint8_t, 3> Rgb(double h, double s, double v) {
  const double c = v * s, hp = std::fmod(h + 360, 360.0) / 60;
  const double x = c * (1 - std::fabs(std::fmod(hp, 2.0) - 1));
  double r = 0, g = 0, b = 0;
  if (hp < 1) { r = c; g = x; }
  else if (hp < 2) { r = x; g = c; }
  else if (hp < 3) { g = c; b = x; }
  else if (hp < 4) { g = x; b = c; }
  else if (hp < 5) { r = x; b = c; }
  else { r = c; b = x; }
  const double m = v - c;
  const auto byte = [](double t) { return static_cast<uint8_t>(std::lround(std::clamp(t, 0.0, 1.0) * 255)); };
  return {byte(r + m), byte(g + m), byte(b + m)};
}
}  // namespace

std::vector<gradient_stop> NamedGradient(std::string_view name) {
  for (const auto& [n, stops] : kNamed) {
    if (name == n) return *stops;
  }
  return {};
}

std::string NamedGradientList() {
  std::string s;
  for (const auto& [n, stops] : kNamed) s += (s.empty() ? "\"" : ", \"") + std::string(n) + "\"";
  return s;
}

std::string ChannelGradientName(std::string_view channel) {
  const std::string c = Lower(channel);
  const band b = BandOf(c);
  if (b == band::visible) return "albedo";
  if (b == band::water_vapour) return "water-vapour";
  if (c == "ch07" || c == "c07" || c == "07" || c == "7" || c == "sw038") return "fire";
  if (c == "ch13" || c == "ch14" || c == "ch15" || c == "c13" || c == "c14" || c == "c15" ||
      c == "13" || c == "14" || c == "15" || c == "ir105" || c == "ir112") {
    return "cloud-tops";
  }
  return "infrared";
}

std::array<uint8_t, 3> GradientColourBy(const std::vector<gradient_stop>& g, double value,
                                        interpolation how) {
  if (how == interpolation::rgb || g.size() < 2 || !(value > g.front().value) ||
      !(value < g.back().value)) {
    return GradientColour(g, value);
  }
  const auto above = std::upper_bound(
      g.begin(), g.end(), value, [](double v, const gradient_stop& s) { return v < s.value; });
  const gradient_stop& a = *(above - 1);
  const gradient_stop& b = *above;
  const double t = b.value > a.value ? (value - a.value) / (b.value - a.value) : 0;
  std::array<double, 3> ha = Hsv(a.r, a.g, a.b), hb = Hsv(b.r, b.g, b.b);
  // A grey has no hue of its own: it takes the other stop's, so that grey to red goes
  // through pale reds and not through the rainbow.
  if (ha[1] == 0) ha[0] = hb[0];
  if (hb[1] == 0) hb[0] = ha[0];
  double dh = hb[0] - ha[0];
  if (dh > 180) dh -= 360;
  if (dh < -180) dh += 360;
  return Rgb(ha[0] + dh * t, ha[1] + (hb[1] - ha[1]) * t, ha[2] + (hb[2] - ha[2]) * t);
}

std::vector<double> AlbedoValues(const calibration& cal, int levels) {
  if (levels < 1 || levels > kMaxLevels) return {};
  std::vector<double> values = CountValues(cal, levels);
  if (values.empty()) {
    values.resize(static_cast<size_t>(levels));
    for (int c = 0; c < levels; ++c) values[static_cast<size_t>(c)] = levels > 1 ? c / (levels - 1.0) : 0;
    return values;
  }
  const std::string unit = Lower(cal.unit);
  bool percent = unit == "%" || unit == "percent";
  for (double v : values) percent = percent || v > 2;
  if (percent) {
    for (double& v : values) v /= 100;
  }
  return values;
}

std::vector<uint8_t> ToneTable(const std::vector<double>& albedo,
                               const std::vector<tone_point>& curve, double gamma, double white) {
  std::vector<uint8_t> table(albedo.size());
  for (size_t c = 0; c < albedo.size(); ++c) {
    const double a = std::isfinite(albedo[c]) ? std::max(albedo[c], 0.0) : 0.0;
    double out;
    if (curve.size() >= 2) {
      if (a <= curve.front().in) {
        out = curve.front().out;
      } else if (a >= curve.back().in) {
        out = curve.back().out;
      } else {
        size_t i = 1;
        while (curve[i].in < a) ++i;
        const tone_point& p = curve[i - 1];
        const tone_point& q = curve[i];
        out = p.out + (q.out - p.out) * (a - p.in) / (q.in - p.in);
      }
    } else {
      out = white > 0 && gamma > 0 ? std::pow(std::min(a / white, 1.0), gamma) : 0;
    }
    table[c] = static_cast<uint8_t>(std::lround(std::clamp(out, 0.0, 1.0) * 255));
  }
  return table;
}

channel_band ChannelBand(std::string_view channel) {
  switch (BandOf(channel)) {
    case band::visible: return channel_band::visible;
    case band::infrared: return channel_band::infrared;
    case band::water_vapour: return channel_band::water_vapour;
    case band::unknown: break;
  }
  return channel_band::unknown;
}
std::vector<gradient_stop> DefaultWaterVapourGradient() { return kWaterVapour; }

enhancement ChooseEnhancement(const calibration& cal, std::string_view channel) {
  const std::string name = Lower(cal.name);
  const std::string unit = Lower(cal.unit);
  const bool temperature =
      unit == "k" || unit == "kelvin" || name.find("temperature") != std::string::npos;
  const bool reflectance = name.find("albedo") != std::string::npos ||
                           name.find("reflectance") != std::string::npos ||
                           unit == "%" || unit == "percent" || unit == "albedo";
  const band b = BandOf(channel);
  if (temperature) {
    if (cal.points.empty()) return enhancement::none;
    return b == band::water_vapour ? enhancement::water_vapour : enhancement::infrared;
  }
  if (reflectance || b == band::visible) return enhancement::stretch;
  return enhancement::none;
}

std::vector<double> CountValues(const calibration& cal, int levels) {
  std::vector<double> values;
  if (cal.points.empty() || levels < 1 || levels > kMaxLevels) return values;
  values.resize(static_cast<size_t>(levels));
  const auto& p = cal.points;  // rising counts
  size_t next = 0;             // the first point with a count above the one at hand
  for (int count = 0; count < levels; ++count) {
    while (next < p.size() && p[next].first <= count) ++next;
    double v;
    if (next == 0) {
      v = p.front().second;
    } else if (next == p.size() || p[next - 1].first == count) {
      v = p[next - 1].second;
    } else {
      const auto& [c0, v0] = p[next - 1];
      const auto& [c1, v1] = p[next];
      v = v0 + (v1 - v0) * (count - c0) / static_cast<double>(c1 - c0);
    }
    values[static_cast<size_t>(count)] = v;
  }
  return values;
}

std::array<uint8_t, 3> GradientColour(const std::vector<gradient_stop>& g, double value) {
  if (g.empty()) return {0, 0, 0};
  if (!(value > g.front().value)) return {g.front().r, g.front().g, g.front().b};
  if (!(value < g.back().value)) return {g.back().r, g.back().g, g.back().b};
  const auto above = std::upper_bound(
      g.begin(), g.end(), value, [](double v, const gradient_stop& s) { return v < s.value; });
  const gradient_stop& a = *(above - 1);
  const gradient_stop& b = *above;
  const double t = b.value > a.value ? (value - a.value) / (b.value - a.value) : 0;
  return {Mix(a.r, b.r, t), Mix(a.g, b.g, t), Mix(a.b, b.b, t)};
}

std::vector<std::array<uint8_t, 3>> ColourTable(const calibration& cal,
                                                const std::vector<gradient_stop>& gradient,
                                                int levels) {
  std::vector<std::array<uint8_t, 3>> table;
  if (levels < 1 || levels > kMaxLevels) return table;
  table.resize(static_cast<size_t>(levels));
  const std::vector<double> values = CountValues(cal, levels);
  for (int count = 0; count < levels; ++count) {
    if (values.empty()) {
      const uint8_t l = Level(count, levels);
      table[static_cast<size_t>(count)] = {l, l, l};
    } else {
      table[static_cast<size_t>(count)] =
          GradientColour(gradient, values[static_cast<size_t>(count)]);
    }
  }
  return table;
}

std::vector<uint8_t> StretchTable(const std::vector<uint64_t>& histogram, double low_pct,
                                  double high_pct) {
  const size_t levels = std::min<size_t>(histogram.size(), kMaxLevels);
  std::vector<uint8_t> table(levels);
  for (size_t c = 0; c < levels; ++c) {
    table[c] = Level(static_cast<int>(c), static_cast<int>(levels));
  }
  uint64_t total = 0;
  for (size_t c = 0; c < levels; ++c) total += histogram[c];
  if (total == 0 || !std::isfinite(low_pct) || !std::isfinite(high_pct)) return table;
  low_pct = std::clamp(low_pct, 0.0, 100.0);
  high_pct = std::clamp(high_pct, 0.0, 100.0);
  // The first count at which the pixels up to and including it reach the fraction.
  const auto percentile = [&](double pct) {
    const long double want = static_cast<long double>(total) * pct / 100.0L;
    uint64_t seen = 0;
    for (size_t c = 0; c < levels; ++c) {
      seen += histogram[c];
      if (seen > 0 && static_cast<long double>(seen) >= want) return c;
    }
    return levels - 1;
  };
  const size_t low = percentile(low_pct);
  const size_t high = percentile(high_pct);
  if (high <= low) return table;
  for (size_t c = 0; c < levels; ++c) {
    if (c <= low) {
      table[c] = 0;
    } else if (c >= high) {
      table[c] = 255;
    } else {
      table[c] = static_cast<uint8_t>((255 * (c - low) + (high - low) / 2) / (high - low));
    }
  }
  return table;
}

std::vector<uint8_t> VisibleTable(const std::vector<uint64_t>& histogram,
                                  const std::vector<double>& values, double gamma,
                                  double high_pct) {
  const size_t levels = std::min<size_t>(histogram.size(), kMaxLevels);
  std::vector<uint8_t> table(levels);
  for (size_t c = 0; c < levels; ++c) {
    table[c] = Level(static_cast<int>(c), static_cast<int>(levels));
  }
  if (!(gamma > 0) || !std::isfinite(gamma) || !std::isfinite(high_pct)) return table;
  std::vector<double> value(levels);
  for (size_t c = 0; c < levels; ++c) {
    const double v = values.size() == levels ? values[c] : static_cast<double>(c);
    value[c] = std::isfinite(v) && v > 0 ? v : 0.0;
  }
  // The white point is a percentile of the values: a table need not rise with the count.
  std::vector<size_t> order(levels);
  for (size_t c = 0; c < levels; ++c) order[c] = c;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return value[a] < value[b]; });
  uint64_t total = 0;
  for (size_t c = 0; c < levels; ++c) total += histogram[c];
  if (total == 0) return table;
  const long double want =
      static_cast<long double>(total) * std::clamp(high_pct, 0.0, 100.0) / 100.0L;
  double white = value[order.back()];
  uint64_t seen = 0;
  for (size_t c : order) {
    seen += histogram[c];
    if (seen > 0 && static_cast<long double>(seen) >= want) {
      white = value[c];
      break;
    }
  }
  if (!(white > 0)) return table;
  for (size_t c = 0; c < levels; ++c) {
    const double t = std::min(value[c] / white, 1.0);
    table[c] = static_cast<uint8_t>(std::lround(255 * std::pow(t, gamma)));
  }
  return table;
}

std::pair<double, double> EarthColumns(const disc_navigation& nav, double line) {
  // The projection's constants: the distance from the Earth's centre to the satellite
  // (km), the square of the ratio of the equatorial to the polar radius, and the
  // satellite's distance squared less the equatorial radius squared (km^2).
  constexpr double kDistance = 42164;
  constexpr double kAxes = 1.006739501;
  constexpr double kFar = 1737122264;
  constexpr double kDegree = 3.14159265358979323846 / 180;
  const std::pair<double, double> none{1, 0};
  if (!nav.usable()) return none;
  const double y = (line - nav.loff) * 65536.0 / nav.lfac * kDegree;
  const double cy = std::cos(y), sy = std::sin(y);
  if (!(cy > 0)) return none;
  // The pixel sees the Earth when (d cos x cos y)^2 >= (cos^2 y + k sin^2 y) * far: when
  // cos x reaches the bound below, so over |x| up to its arc cosine.
  const double bound = std::sqrt((cy * cy + kAxes * sy * sy) * kFar) / (kDistance * cy);
  if (!(bound <= 1)) return none;
  const double columns = std::acos(bound) / kDegree * std::fabs(nav.cfac) / 65536.0;
  return {nav.coff - columns, nav.coff + columns};
}

}  // namespace lrit::products
