#include "products/config.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "common/disk.h"
#include "products/enhance.h"

namespace lrit::products {
namespace {

// A config file is a page of settings; anything larger is not one.
constexpr size_t kMaxConfigBytes = 1 << 20;

// The shape a settings file can have, checked before toml++ sees the text. toml++ (3.3)
// builds a table per part of a dotted key and per table header part, and once parsed
// walks that tree recursively (parser::update_region_ends) with no bound of its own: a key
// of some 32,000 parts overflows an 8 MiB stack. Lists and inline tables it stops at 256 levels, which still takes some
// 300-500 KB of stack. Every setting is one part deep and a gradient is a list of inline
// tables (two levels); these bounds leave room for far more, and at their worst (16
// levels each holding a 16-part key) toml++ runs in a 64 KB stack.
constexpr size_t kMaxKeyParts = 16;     // parts of one dotted key or table header
constexpr size_t kMaxNesting = 16;      // lists and inline tables inside one another
constexpr size_t kMaxKeyLength = 256;   // bytes of one key, its parts and quotes together

// Where the text breaks one of the bounds above, or ok. A cheap scan that knows only
// what TOML (v1.0.0) says about strings and comments: a '"' or '\'' outside them opens a
// string (three of them a multi-line one), a '#' a comment to the end of the line. Outside
// those, every '.' between two of `= , [ ] { }` or line ends counts as a key part (a
// number's point too: it only makes a value one part longer), and brackets and braces
// count as nesting. Text that is not TOML passes through as it is, for toml++ to refuse.
Status CheckShape(const std::string& path, std::string_view text) {
  size_t line = 1, nesting = 0, dots = 0, run_start = 0;
  const auto fail = [&](const std::string& why) {
    return Status::Failed(path + " (line " + std::to_string(line) + "): " + why +
                          ", not a settings file");
  };
  const auto new_run = [&](size_t at) {
    dots = 0;
    run_start = at;
  };
  // Skips a string opened at `i` by `quote` (escapes in basic strings only); leaves `i`
  // on its last character, or on the line end that ends an unclosed one-line string.
  const auto skip_string = [&](size_t& i, char quote) {
    const bool multi = text.compare(i, 3, std::string(3, quote)) == 0;
    i += multi ? 3 : 1;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\\' && quote == '"') {
        if (i + 1 < text.size() && text[i + 1] == '\n') ++line;
        ++i;
      } else if (c == '\n') {
        if (!multi) {
          --i;
          return;
        }
        ++line;
      } else if (c == quote) {
        if (!multi) return;
        if (text.compare(i, 3, std::string(3, quote)) == 0) {
          // Up to two more quotes belong to the string: """a""""" is 'a""'.
          i += 2;
          for (int more = 0; more < 2 && i + 1 < text.size() && text[i + 1] == quote; ++more) ++i;
          return;
        }
      }
    }
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\n':
        ++line;
        new_run(i + 1);
        break;
      case '#':
        while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
        break;
      case '"':
      case '\'':
        skip_string(i, c);
        break;
      case '.':
        if (++dots + 1 > kMaxKeyParts) {
          return fail("a dotted key of more than " + std::to_string(kMaxKeyParts) + " parts");
        }
        break;
      case '=': {
        std::string_view key = text.substr(run_start, i - run_start);
        const size_t first = key.find_first_not_of(" \t");
        key = first == std::string_view::npos ? std::string_view()
                                              : key.substr(first, key.find_last_not_of(" \t") + 1 - first);
        if (key.size() > kMaxKeyLength) {
          return fail("a key longer than " + std::to_string(kMaxKeyLength) + " bytes");
        }
        new_run(i + 1);
        break;
      }
      case '[':
      case '{':
        if (++nesting > kMaxNesting) {
          return fail("lists or tables nested more than " + std::to_string(kMaxNesting) +
                      " deep");
        }
        new_run(i + 1);
        break;
      case ']':
      case '}':
        if (nesting > 0) --nesting;
        new_run(i + 1);
        break;
      case ',':
        new_run(i + 1);
        break;
      default:
        break;
    }
  }
  return {};
}

std::string Where(const toml::node& node) {
  const toml::source_region& s = node.source();
  return s.begin.line > 0 ? " (line " + std::to_string(s.begin.line) + ")" : "";
}

Status Bad(const std::string& path, const std::string& key, const toml::node& node,
           const std::string& why) {
  return Status::Failed(path + ": " + key + Where(node) + ": " + why);
}

int HexDigit(char h) {
  if (h >= '0' && h <= '9') return h - '0';
  if (h >= 'a' && h <= 'f') return h - 'a' + 10;
  if (h >= 'A' && h <= 'F') return h - 'A' + 10;
  return -1;
}

// "#rrggbb" -> the three bytes; false for anything else.
bool ParseColour(std::string_view text, gradient_stop& stop) {
  if (text.size() != 7 || text[0] != '#') return false;
  uint8_t* channels[3] = {&stop.r, &stop.g, &stop.b};
  for (size_t i = 0; i < 3; ++i) {
    const int high = HexDigit(text[1 + 2 * i]);
    const int low = HexDigit(text[2 + 2 * i]);
    if (high < 0 || low < 0) return false;
    *channels[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

std::string Colour(const gradient_stop& s) {
  char b[8];
  std::snprintf(b, sizeof b, "#%02x%02x%02x", s.r, s.g, s.b);
  return b;
}

// A number written so that reading it back gives the same double.
std::string Number(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  std::string s = b;
  // TOML floats need a fraction or an exponent; "300" would read back as an integer.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

std::string Quote(const std::string& s) {
  std::string q = "\"";
  char b[8];
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(b, sizeof b, "\\u%04x", c);
      q += b;
    } else {
      q += static_cast<char>(c);
    }
  }
  return q + "\"";
}

std::string GradientText(const std::vector<gradient_stop>& stops) {
  std::string s = "[\n";
  for (const gradient_stop& g : stops) {
    s += "  { value = " + Number(g.value) + ", colour = \"" + Colour(g) + "\" },\n";
  }
  return s + "]";
}

template <typename T>
std::string ListText(const std::vector<T>& items) {
  std::string s = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) s += ", ";
    if constexpr (std::is_same_v<T, std::string>) {
      s += Quote(items[i]);
    } else {
      s += std::to_string(items[i]);
    }
  }
  return s + "]";
}

// The readers of one key each: the value's type is checked and the key named on failure.
class Reader {
 public:
  explicit Reader(const std::string& path) : path_(path) {}

  Status String(const std::string& key, const toml::node& n, std::string& out) const {
    const auto* v = n.as_string();
    if (v == nullptr) return Bad(path_, key, n, "must be a text in quotes");
    out = v->get();
    return {};
  }
  Status Bool(const std::string& key, const toml::node& n, bool& out) const {
    const auto* v = n.as_boolean();
    if (v == nullptr) return Bad(path_, key, n, "must be true or false");
    out = v->get();
    return {};
  }
  Status Int(const std::string& key, const toml::node& n, int64_t low, int64_t high,
             int& out) const {
    const auto* v = n.as_integer();
    if (v == nullptr) return Bad(path_, key, n, "must be a whole number");
    if (v->get() < low || v->get() > high) {
      return Bad(path_, key, n,
                 "must be from " + std::to_string(low) + " to " + std::to_string(high));
    }
    out = static_cast<int>(v->get());
    return {};
  }
  // Integers are taken as numbers too: "timeout = 60" means 60.0.
  Status Double(const std::string& key, const toml::node& n, double& out) const {
    if (const auto* i = n.as_integer()) {
      out = static_cast<double>(i->get());
    } else if (const auto* f = n.as_floating_point()) {
      out = f->get();
    } else {
      return Bad(path_, key, n, "must be a number");
    }
    if (!std::isfinite(out)) return Bad(path_, key, n, "must be a finite number");
    return {};
  }
  Status Strings(const std::string& key, const toml::node& n,
                 std::vector<std::string>& out) const {
    const auto* a = n.as_array();
    if (a == nullptr) return Bad(path_, key, n, "must be a list of texts, e.g. [\"goes16\"]");
    std::vector<std::string> items;
    for (const toml::node& e : *a) {
      const auto* s = e.as_string();
      if (s == nullptr || s->get().empty()) {
        return Bad(path_, key, e, "must be a list of non-empty texts");
      }
      items.push_back(s->get());
    }
    out = std::move(items);
    return {};
  }
  Status Ints(const std::string& key, const toml::node& n, std::vector<int>& out) const {
    const auto* a = n.as_array();
    if (a == nullptr) return Bad(path_, key, n, "must be a list of whole numbers");
    std::vector<int> items;
    for (const toml::node& e : *a) {
      int v = 0;
      if (Status s = Int(key, e, 0, 65535, v); !s.ok()) return s;
      items.push_back(v);
    }
    out = std::move(items);
    return {};
  }
  // A list of stops { value = kelvin, colour = "#rrggbb" } with values rising; an empty
  // list means the built-in gradient.
  Status Gradient(const std::string& key, const toml::node& n,
                  std::vector<gradient_stop>& out) const {
    const auto* a = n.as_array();
    if (a == nullptr) {
      return Bad(path_, key, n, "must be a list of { value = NUMBER, colour = \"#rrggbb\" }");
    }
    std::vector<gradient_stop> stops;
    for (const toml::node& e : *a) {
      const auto* t = e.as_table();
      if (t == nullptr) {
        return Bad(path_, key, e, "each stop must be { value = NUMBER, colour = \"#rrggbb\" }");
      }
      gradient_stop stop;
      bool have_value = false, have_colour = false;
      for (const auto& [k, v] : *t) {
        if (k.str() == "value") {
          if (Status s = Double(key + ".value", v, stop.value); !s.ok()) return s;
          have_value = true;
        } else if (k.str() == "colour" || k.str() == "color") {
          const auto* c = v.as_string();
          if (c == nullptr || !ParseColour(c->get(), stop)) {
            return Bad(path_, key + "." + std::string(k.str()), v,
                       "must be a colour \"#rrggbb\"");
          }
          have_colour = true;
        } else {
          return Bad(path_, key + "." + std::string(k.str()), v,
                     "unknown key (a stop has value and colour)");
        }
      }
      if (!have_value || !have_colour) {
        return Bad(path_, key, e, "each stop needs both value and colour");
      }
      if (!stops.empty() && !(stop.value > stops.back().value)) {
        return Bad(path_, key, e, "stop values must rise from one stop to the next");
      }
      stops.push_back(stop);
    }
    if (stops.size() == 1) {
      return Bad(path_, key, n, "needs at least two stops (or none for the built-in one)");
    }
    out = std::move(stops);
    return {};
  }

 private:
  const std::string& path_;
};

}  // namespace

Status LoadConfig(const std::string& path, products_config& config) {
  std::vector<uint8_t> bytes;
  const disk::ReadOutcome read = disk::ReadRegularFile(path, kMaxConfigBytes, bytes);
  switch (read.result) {
    case disk::Read::ok:
      break;
    case disk::Read::cannot_open:
      return Status::Failed(path + ": cannot open (" + disk::ErrorText(read.error) + ")");
    case disk::Read::failed:
      return Status::Failed(path + ": cannot read (" + disk::ErrorText(read.error) + ")");
    case disk::Read::not_a_file:
      return Status::Failed(path + ": is " + std::string(read.what) + ", not a config file");
    case disk::Read::too_large:
      return Status::Failed(path + ": larger than " + std::to_string(kMaxConfigBytes) +
                            " bytes, not a config file");
  }
  const std::string text(bytes.begin(), bytes.end());
  if (Status s = CheckShape(path, text); !s.ok()) return s;

  toml::table table;
  try {
    table = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    std::ostringstream why;
    why << path << " (line " << e.source().begin.line << "): " << e.description();
    return Status::Failed(why.str());
  }

  // Read into a copy: a file that fails leaves the caller's settings as they were.
  products_config c = config;
  const Reader r(path);
  for (const auto& [key_view, node] : table) {
    const std::string key(key_view.str());
    Status s;
    if (key == "layout") {
      s = r.String(key, node, c.layout);
      if (s.ok() && c.layout.empty()) s = Bad(path, key, node, "must not be empty");
    } else if (key == "other_layout") {
      s = r.String(key, node, c.other_layout);
      if (s.ok() && c.other_layout.empty()) s = Bad(path, key, node, "must not be empty");
    } else if (key == "image_format") {
      s = r.String(key, node, c.image_format);
      if (s.ok() && c.image_format != "png" && c.image_format != "jpeg") {
        s = Bad(path, key, node, "must be \"png\" or \"jpeg\"");
      }
    } else if (key == "jpeg_quality") {
      s = r.Int(key, node, 1, 100, c.jpeg_quality);
    } else if (key == "downscale") {
      s = r.Int(key, node, 1, 64, c.downscale);
    } else if (key == "segment_timeout_seconds") {
      s = r.Double(key, node, c.segment_timeout_seconds);
      if (s.ok() && !(c.segment_timeout_seconds > 0)) {
        s = Bad(path, key, node, "must be more than 0");
      }
    } else if (key == "enhance") {
      s = r.Bool(key, node, c.enhance);
    } else if (key == "ir_gradient") {
      s = r.Gradient(key, node, c.ir_gradient);
    } else if (key == "wv_gradient") {
      s = r.Gradient(key, node, c.wv_gradient);
    } else if (key == "stretch_low_percent") {
      s = r.Double(key, node, c.stretch_low_percent);
    } else if (key == "stretch_high_percent") {
      s = r.Double(key, node, c.stretch_high_percent);
    } else if (key == "visible_gamma") {
      s = r.Double(key, node, c.visible_gamma);
      if (s.ok() && !(c.visible_gamma > 0 && c.visible_gamma <= 4)) {
        s = Bad(path, key, node, "must be more than 0 and at most 4");
      }
    } else if (key == "emwin_text") {
      s = r.Bool(key, node, c.emwin_text);
    } else if (key == "min_image_pixels") {
      s = r.Int(key, node, 1, 1 << 30, c.min_image_pixels);
    } else if (key == "max_products_per_minute") {
      s = r.Int(key, node, 0, 1 << 30, c.max_products_per_minute);
    } else if (key == "max_zip_members") {
      s = r.Int(key, node, 0, 1 << 30, c.max_zip_members);
    } else if (key == "satellites") {
      s = r.Strings(key, node, c.satellites);
    } else if (key == "regions") {
      s = r.Strings(key, node, c.regions);
    } else if (key == "channels") {
      s = r.Strings(key, node, c.channels);
    } else if (key == "product_ids") {
      s = r.Ints(key, node, c.product_ids);
    } else {
      s = Bad(path, key, node, "unknown key");
    }
    if (!s.ok()) return s;
  }
  if (!(c.stretch_low_percent >= 0 && c.stretch_low_percent < c.stretch_high_percent &&
        c.stretch_high_percent <= 100)) {
    return Status::Failed(path +
                          ": stretch_low_percent and stretch_high_percent must satisfy "
                          "0 <= low < high <= 100");
  }
  config = std::move(c);
  return {};
}

std::string ConfigText(const products_config& c) {
  std::string s;
  s += "# lrit products settings (TOML). Every key is optional: a key left out keeps its\n"
       "# default. Every setting also has a command-line option (see --help).\n\n";
  s += "# Where each product goes below the products folder, and its name. Fields:\n"
       "#   {satellite} {region} {channel}  lower case, e.g. goes16 fd ch14\n"
       "#   {SATELLITE} {REGION} {CHANNEL}  upper case, e.g. GOES16 FD CH14\n"
       "#   {date} 2019-03-01  {stamp} 20190301T190031Z  {time} 190031\n"
       "#   {year} {month} {day} {hour} {minute} {second}  (UTC)\n"
       "#   {ext} the file's extension: png, jpg, txt, ...\n"
       "#   {filename} the file's own name without extension (a text's annotation)\n";
  s += "layout = " + Quote(c.layout) + "\n";
  s += "# The same for files other than images: text, EMWIN, NWS pictures, DCS, others.\n";
  s += "other_layout = " + Quote(c.other_layout) + "\n\n";
  s += "# Images: \"png\" (8-bit grey or colour) or \"jpeg\".\n";
  s += "image_format = " + Quote(c.image_format) + "\n";
  s += "jpeg_quality = " + std::to_string(c.jpeg_quality) + "  # 1-100\n";
  s += "downscale = " + std::to_string(c.downscale) + "  # 1 full resolution, 2 half, ...\n";
  s += "# Seconds of stream time without a new segment before an image is written partial.\n";
  s += "segment_timeout_seconds = " + Number(c.segment_timeout_seconds) + "\n\n";
  s += "# Enhancement by calibrated units: infrared and water vapour images also in colour\n"
       "# from a gradient by brightness temperature (kelvin), visible ones contrast-stretched.\n";
  s += "enhance = " + std::string(c.enhance ? "true" : "false") + "\n";
  // An empty gradient stands for the built-in one; it is shown commented out so that
  // reading this text back keeps it built-in, and a user can copy it to change it.
  const auto gradient = [&s](const char* key, const std::vector<gradient_stop>& stops,
                             const std::vector<gradient_stop>& builtin) {
    if (!stops.empty()) {
      s += std::string(key) + " = " + GradientText(stops) + "\n";
      return;
    }
    s += "# " + std::string(key) + " (built in; uncomment to change):\n";
    std::istringstream lines(std::string(key) + " = " + GradientText(builtin));
    for (std::string line; std::getline(lines, line);) s += "# " + line + "\n";
  };
  gradient("ir_gradient", c.ir_gradient, DefaultInfraredGradient());
  gradient("wv_gradient", c.wv_gradient, DefaultWaterVapourGradient());
  s += "# Visible contrast stretch: these percentiles of the Earth disc's counts become\n"
       "# black and white (the low one for the linear stretch only, see visible_gamma).\n";
  s += "stretch_low_percent = " + Number(c.stretch_low_percent) + "\n";
  s += "stretch_high_percent = " + Number(c.stretch_high_percent) + "\n";
  s += "# Visible: black at zero albedo, white at stretch_high_percent of the Earth's disc,\n"
       "# the albedo (the count without a calibration table) raised to this power between:\n"
       "# 0.5 a square root; 1 the plain linear stretch between the two percentiles instead.\n";
  s += "visible_gamma = " + Number(c.visible_gamma) + "\n\n";
  s += "# EMWIN text files (many a minute): off unless asked for.\n";
  s += "emwin_text = " + std::string(c.emwin_text ? "true" : "false") + "\n\n";
  s += "# Bounds, far above a real downlink; what they leave out is counted and told.\n";
  s += "# Images of fewer pixels than this show nothing and are left out.\n";
  s += "min_image_pixels = " + std::to_string(c.min_image_pixels) + "\n";
  s += "# Products a minute (of the received clock; for lrit-products of the headers'\n"
       "# times); 0: no bound.\n";
  s += "max_products_per_minute = " + std::to_string(c.max_products_per_minute) + "\n";
  s += "# Members unpacked from one zip (EMWIN); 0: no bound.\n";
  s += "max_zip_members = " + std::to_string(c.max_zip_members) + "\n\n";
  s += "# Filters: an empty list takes everything. Names as in the layout's lower-case\n"
       "# fields; product ids as in the NOAA header.\n";
  s += "satellites = " + ListText(c.satellites) + "\n";
  s += "regions = " + ListText(c.regions) + "\n";
  s += "channels = " + ListText(c.channels) + "\n";
  s += "product_ids = " + ListText(c.product_ids) + "\n";
  return s;
}

}  // namespace lrit::products
