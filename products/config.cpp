/*
 * Turns a TOML settings file into a products_config, and a products_config back into commented
 * TOML. LoadConfig reads the file within a size bound, has CheckShape scan the raw text before
 * toml++ parses it, then matches each key by name, with Reader checking the value types and
 * ReadHandler and its helpers the nested tables. The first failure ends the reading and comes back
 * as a Status that names the place; the caller's settings are replaced only at the very end.
 * ConfigText goes the other way with the same key names and the same conditions, so a setting
 * added to one side needs its match in the other.
 */
#include "products/config.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "common/disk.h"
#include "products/enhance.h"
#include "products/layout.h"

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
  // `run_start` and `dots` describe the stretch since the last separator. new_run resets both
  // together, so that a key is measured from its own start and the dots of an earlier value are
  // not added to it.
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
    // Near the end of the text compare sees fewer than three characters and simply finds no match.
    // An empty string "" is not taken for a multi-line one either: the scan steps over the first
    // quote and meets the second as the closing one.
    const bool multi = text.compare(i, 3, std::string(3, quote)) == 0;
    i += multi ? 3 : 1;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\\' && quote == '"') {
        // The escaped character is skipped so that \" does not close the string; a line end
        // skipped this way must still be counted.
        if (i + 1 < text.size() && text[i + 1] == '\n') ++line;
        ++i;
      } else if (c == '\n') {
        if (!multi) {
          // Steps back so that the main loop's ++i lands on the line end again, which then counts
          // the line and starts a new run. Without this, line numbers in later messages would be
          // one short.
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
  // skip_string takes `i` by reference and leaves it on the last character it used, so ++i goes on
  // just after the string.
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
        // Dots are one fewer than parts: "a.b.c" has 2 dots and 3 parts. The 15th dot makes 16
        // parts and still passes; the 16th makes 17 and fails.
        if (++dots + 1 > kMaxKeyParts) {
          return fail("a dotted key of more than " + std::to_string(kMaxKeyParts) + " parts");
        }
        break;
      case '=': {
        // The run began after the last line end, comma, bracket or brace, so in { value = 1,
        // colour = "x" } the second key is measured as "colour" alone, not together with what
        // stands before it.
        std::string_view key = text.substr(run_start, i - run_start);
        const size_t first = key.find_first_not_of(" \t");
        // A run of blanks only gives an empty key, which passes here and is left for toml++ to
        // refuse.
        key = first == std::string_view::npos ? std::string_view()
                                              : key.substr(first, key.find_last_not_of(" \t") + 1 - first);
        if (key.size() > kMaxKeyLength) {
          return fail("a key longer than " + std::to_string(kMaxKeyLength) + " bytes");
        }
        // The value starts a count of its own, so its dots do not add to the key's.
        new_run(i + 1);
        break;
      }
      case '[':
      case '{':
        // A table header counts too, but closes again on its line: [[handler]] goes to 2 and back
        // to 0, so headers do not add up over a long file.
        if (++nesting > kMaxNesting) {
          return fail("lists or tables nested more than " + std::to_string(kMaxNesting) +
                      " deep");
        }
        new_run(i + 1);
        break;
      case ']':
      case '}':
        // A closing bracket without an opening one is passed over; counting it would wrap the
        // unsigned `nesting` to a huge number and fail the next opening bracket.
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

// The value of one hex digit in either case, or -1, which ParseColour tests for before it combines
// two digits.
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
    // Channel i has its digits at 1 + 2i and 2 + 2i: in "#1e90ff" channel 1 is "90", so 9 * 16 + 0
    // = 144. A bad digit further on returns false with the earlier channels already written, so
    // callers must drop the stop on failure.
    const int high = HexDigit(text[1 + 2 * i]);
    const int low = HexDigit(text[2 + 2 * i]);
    if (high < 0 || low < 0) return false;
    *channels[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

std::string Colour(const gradient_stop& s) {
  // Room for '#', six digits and the closing zero; a channel is one byte, so %02x gives exactly
  // two digits.
  char b[8];
  std::snprintf(b, sizeof b, "#%02x%02x%02x", s.r, s.g, s.b);
  return b;
}

// A number written so that reading it back gives the same double.
std::string Number(double v) {
  char b[40];
  // 17 significant digits are enough to tell any double from its neighbours, at the price of texts
  // such as 0.10000000000000001 for 0.1.
  std::snprintf(b, sizeof b, "%.17g", v);
  std::string s = b;
  // TOML floats need a fraction or an exponent; "300" would read back as an integer.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

std::string Quote(const std::string& s) {
  std::string q = "\"";
  char b[8];
  // Taken as unsigned, since bytes of UTF-8 letters are 0x80 and above; as negative chars they
  // would pass for control characters and be escaped one by one.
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

// Texts go through Quote and numbers through to_string. The choice has to be `if constexpr`, since
// to_string of a std::string would not compile even in a branch that is not taken. An empty list
// gives "[]", which Strings and Ints accept.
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
  // Only a reference to the path is kept, so the string must outlive the Reader.
  explicit Reader(const std::string& path) : path_(path) {}

  // as_string gives null for a value of another type; nothing is converted, so a bare number is
  // refused. `out` is written only on success.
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
  // The range is checked on the 64-bit value before it is narrowed, so callers must pass bounds
  // that fit an int; the largest used here is 1 << 30. A float such as 2.0 is refused, and `out`
  // is unchanged on failure.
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
    // TOML has inf and nan as literals, so they can reach this point. `out` already holds the
    // refused value by then, so callers must look at the status before using it. Ranges are the
    // caller's to check.
    if (!std::isfinite(out)) return Bad(path_, key, n, "must be a finite number");
    return {};
  }
  Status Strings(const std::string& key, const toml::node& n,
                 std::vector<std::string>& out) const {
    const auto* a = n.as_array();
    if (a == nullptr) return Bad(path_, key, n, "must be a list of texts, e.g. [\"goes16\"]");
    // Collected aside and moved over at the end, so a bad element leaves `out` as it was. An empty
    // list is accepted, which for the filters means that everything is taken.
    std::vector<std::string> items;
    for (const toml::node& e : *a) {
      const auto* s = e.as_string();
      if (s == nullptr || s->get().empty()) {
        // The element, not the list, is handed to Bad, so that in a list over several lines the
        // message gives the line of the wrong text.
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
      // An element outside 0 to 65535 fails with the message from Int, under the list's key and
      // with the element's own line.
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
    // As in Strings, `out` is replaced only after the last stop has passed.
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
          // The key is extended for the message, so a fault inside a stop reads
          // "ir_gradient.value" and not just "ir_gradient".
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
      // A table may hold its keys in any order or lack one, so completeness can be judged only
      // after the loop over them.
      if (!have_value || !have_colour) {
        return Bad(path_, key, e, "each stop needs both value and colour");
      }
      // Equal values are refused as well as falling ones: 200, 250, 250 fails at the third stop.
      // This keeps two neighbouring stops from having a zero distance between them.
      if (!stops.empty() && !(stop.value > stops.back().value)) {
        return Bad(path_, key, e, "stop values must rise from one stop to the next");
      }
      stops.push_back(stop);
    }
    // A single stop has no second colour to blend towards. Zero stops pass here, since the
    // top-level keys use that for the built-in gradient; ReadHandler refuses them itself.
    if (stops.size() == 1) {
      return Bad(path_, key, n, "needs at least two stops (or none for the built-in one)");
    }
    out = std::move(stops);
    return {};
  }

 private:
  const std::string& path_;
};


// A number from a list or a table, as Reader::Double.
Status Numbers(const Reader& r, const std::string& path, const std::string& key,
               const toml::node& n, size_t count, double* out) {
  const auto* a = n.as_array();
  // The length must match exactly, because the loop below writes `count` numbers and `out` has to
  // have room for them; the callers here pass arrays of two.
  if (a == nullptr || a->size() != count) {
    return Bad(path, key, n, "must be a list of " + std::to_string(count) + " numbers");
  }
  for (size_t i = 0; i < count; ++i) {
    if (Status s = r.Double(key, *a->get(i), out[i]); !s.ok()) return s;
  }
  return {};
}

// A text or a list of texts: satellite = "goes16" and satellites = ["goes16", "goes18"]
// both say which.
Status OneOrMany(const Reader& r, const std::string& key, const toml::node& n,
                 std::vector<std::string>& out) {
  if (const auto* v = n.as_string()) {
    if (v->get().empty()) return r.Strings(key, n, out);  // fails: must be non-empty
    // One text becomes a list of one, so later code deals with a single form.
    out = {v->get()};
    return {};
  }
  return r.Strings(key, n, out);
}

// True for an empty name too, as all_of is over no characters, so ReadHandler tests for that
// separately. The cast is needed because isalnum is undefined for negative char values, which
// letters outside ASCII can give.
bool NameCharacters(const std::string& name) {
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  });
}

Status ReadCrop(const Reader& r, const std::string& path, const std::string& key,
                const toml::node& n, crop_box& crop) {
  const auto* t = n.as_table();
  if (t == nullptr) return Bad(path, key, n, "must be a table { lon = [WEST, EAST], lat = [SOUTH, NORTH] }");
  // Both ranges are required; these remember which were given, since the order of the keys is
  // free.
  bool lon = false, lat = false;
  for (const auto& [k, v] : *t) {
    const std::string sub = key + "." + std::string(k.str());
    double pair[2];
    if (k.str() == "lon") {
      if (Status s = Numbers(r, path, sub, v, 2, pair); !s.ok()) return s;
      // West must be strictly below east, so [-100, -60] passes while [170, -170] is refused: a
      // box across the 180 degree meridian has no form here.
      if (!(pair[0] >= -180 && pair[1] <= 180 && pair[0] < pair[1])) {
        return Bad(path, sub, v, "must be [WEST, EAST] in degrees from -180 to 180, west below east");
      }
      crop.lon_min = pair[0];
      crop.lon_max = pair[1];
      lon = true;
    } else if (k.str() == "lat") {
      if (Status s = Numbers(r, path, sub, v, 2, pair); !s.ok()) return s;
      // Same rule as for longitude: a range of no height, such as [40, 40], is refused along with
      // a reversed one.
      if (!(pair[0] >= -90 && pair[1] <= 90 && pair[0] < pair[1])) {
        return Bad(path, sub, v, "must be [SOUTH, NORTH] in degrees from -90 to 90, south below north");
      }
      crop.lat_min = pair[0];
      crop.lat_max = pair[1];
      lat = true;
    } else {
      return Bad(path, sub, v, "unknown key (a crop has lon and lat)");
    }
  }
  if (!lon || !lat) return Bad(path, key, n, "needs both lon = [WEST, EAST] and lat = [SOUTH, NORTH]");
  return {};
}

Status ReadOverlay(const Reader& r, const std::string& path, const std::string& key,
                   const toml::node& n, overlay_settings& overlay) {
  const auto* t = n.as_table();
  if (t == nullptr) {
    return Bad(path, key, n, "must be a table { coastlines = true, borders = true, colour = \"#rrggbb\", width = 1 }");
  }
  for (const auto& [k, v] : *t) {
    const std::string sub = key + "." + std::string(k.str());
    // Starts as ok; each branch leaves its outcome here and the single test at the end of the loop
    // body returns the first failure.
    Status s;
    if (k.str() == "coastlines") {
      s = r.Bool(sub, v, overlay.coastlines);
    } else if (k.str() == "borders") {
      s = r.Bool(sub, v, overlay.borders);
    } else if (k.str() == "grid") {
      s = r.Double(sub, v, overlay.grid_degrees);
      // Checked only if the reading went well, so that the message about a wrong type is not
      // replaced by one about the range.
      if (s.ok() && !(overlay.grid_degrees >= 0 && overlay.grid_degrees <= 90)) {
        s = Bad(path, sub, v, "must be degrees between grid lines, from 0 (none) to 90");
      }
    } else if (k.str() == "colour" || k.str() == "color") {
      // A gradient_stop serves only as a holder for the three channels, because ParseColour writes
      // into one; its value is not used.
      gradient_stop c;
      const auto* text = v.as_string();
      if (text == nullptr || !ParseColour(text->get(), c)) {
        s = Bad(path, sub, v, "must be a colour \"#rrggbb\"");
      } else {
        overlay.r = c.r;
        overlay.g = c.g;
        overlay.b = c.b;
      }
    } else if (k.str() == "width") {
      s = r.Double(sub, v, overlay.width);
      if (s.ok() && !(overlay.width > 0 && overlay.width <= 16)) {
        s = Bad(path, sub, v, "must be more than 0 and at most 16 pixels");
      }
    } else {
      s = Bad(path, sub, v, "unknown key (an overlay has coastlines, borders, grid, colour and width)");
    }
    if (!s.ok()) return s;
  }
  // Judged after the loop on the settings as they now stand, so a default already set in `overlay`
  // counts as much as a key in the table.
  if (!overlay.coastlines && !overlay.borders && overlay.grid_degrees == 0) {
    return Bad(path, key, n, "draws nothing: set coastlines, borders or grid");
  }
  return {};
}

Status ReadAnimation(const Reader& r, const std::string& path, const std::string& key,
                     const toml::node& n, animation_settings& a) {
  const auto* t = n.as_table();
  if (t == nullptr) return Bad(path, key, n, "must be a table { frames = N, max_bytes = BYTES }");
  bool frames = false;
  for (const auto& [k, v] : *t) {
    const std::string sub = key + "." + std::string(k.str());
    Status s;
    if (k.str() == "frames") {
      s = r.Int(sub, v, 1, 100, a.frames);
      frames = true;
    } else if (k.str() == "max_bytes") {
      // Reader::Int fills an int, so the size is read into one and then copied to max_bytes; the
      // upper bound of 1 << 30 fits an int.
      int bytes = 0;
      s = r.Int(sub, v, 4096, 1 << 30, bytes);
      a.max_bytes = bytes;
    } else if (k.str() == "max_size") {
      s = r.Int(sub, v, 16, 4096, a.max_size);
    } else if (k.str() == "frame_seconds") {
      s = r.Double(sub, v, a.frame_seconds);
      // The low end is one step of a GIF's delay, which is counted in hundredths of a second;
      // EncodeGif would round anything under half of that to 0.
      if (s.ok() && !(a.frame_seconds >= 0.01 && a.frame_seconds <= 60)) {
        s = Bad(path, sub, v, "must be from 0.01 to 60 seconds");
      }
    } else if (k.str() == "name_template") {
      s = r.String(sub, v, a.name_template);
      if (s.ok()) {
        // CheckNameTemplate knows nothing of the file, so its reason is wrapped again with the
        // path, the key and the line.
        if (Status c = CheckNameTemplate(a.name_template); !c.ok()) s = Bad(path, sub, v, c.why());
      }
    } else {
      s = Bad(path, sub, v,
              "unknown key (an animation has frames, max_bytes, max_size, frame_seconds and name_template)");
    }
    if (!s.ok()) return s;
  }
  // `frames` has to be written out: a frame count of 0 is how a handler without an animation is
  // told apart, see HandlerText.
  if (!frames) return Bad(path, key, n, "needs frames = N (pictures in the loop)");
  return {};
}

// One [[handler]] table.
Status ReadHandler(const Reader& r, const std::string& path, const toml::table& t,
                   const toml::node& table_node, handler_config& h) {
  bool named = false;
  // Holds the settings met so far under their singular names. It serves twice: to catch a setting
  // given in both spellings, and after the loop to see which keys were written at all.
  std::set<std::string> seen;
  for (const auto& [k, v] : t) {
    const std::string name(k.str());
    const std::string key = "handler." + name;
    // "satellite" and "satellites" are one setting: given twice, which one wins is not
    // clear.
    std::string setting = name;
    if (setting == "satellites" || setting == "regions" || setting == "channels" || setting == "product_ids") {
      // Drops the final 's': "channels" and "channel" both become "channel". toml++ itself refuses
      // the same key twice, so only the two spellings can meet here.
      setting.pop_back();
    }
    if (!seen.insert(setting).second) return Bad(path, key, v, "given twice (as " + setting + " and " + setting + "s)");
    Status s;
    if (name == "name") {
      s = r.String(key, v, h.name);
      // The empty name needs its own test, because NameCharacters accepts it.
      if (s.ok() && (h.name.empty() || h.name.size() > 64 || !NameCharacters(h.name))) {
        s = Bad(path, key, v, "must be 1 to 64 letters, digits, '-', '_' or '.'");
      }
      named = true;
    } else if (name == "satellite" || name == "satellites") {
      s = OneOrMany(r, key, v, h.satellites);
    } else if (name == "region" || name == "regions") {
      s = OneOrMany(r, key, v, h.regions);
    } else if (name == "channel" || name == "channels") {
      s = OneOrMany(r, key, v, h.channels);
    } else if (name == "product_id" || name == "product_ids") {
      // A bare number is taken as a list of one, as OneOrMany does for texts; anything else goes
      // to Ints, which also words the failure.
      if (v.is_integer()) {
        int id = 0;
        s = r.Int(key, v, 0, 65535, id);
        h.product_ids = {id};
      } else {
        s = r.Ints(key, v, h.product_ids);
      }
    } else if (name == "output") {
      s = r.String(key, v, h.output);
      if (s.ok() && h.output != "grey" && h.output != "curve" && h.output != "gradient" &&
          h.output != "false-colour") {
        s = Bad(path, key, v, "must be \"grey\", \"curve\", \"gradient\" or \"false-colour\"");
      }
    } else if (name == "format") {
      s = r.String(key, v, h.format);
      if (s.ok() && h.format != "png" && h.format != "jpeg") s = Bad(path, key, v, "must be \"png\" or \"jpeg\"");
    } else if (name == "downscale") {
      s = r.Int(key, v, 1, 64, h.downscale);
    } else if (name == "name_template") {
      s = r.String(key, v, h.name_template);
      if (s.ok()) {
        if (Status c = CheckNameTemplate(h.name_template); !c.ok()) s = Bad(path, key, v, c.why());
      }
    } else if (name == "gradient") {
      // A text names a built-in gradient, and an unknown name is recognised by the empty list that
      // NamedGradient returns for it. Otherwise the value must be a list of stops.
      if (const auto* g = v.as_string()) {
        h.gradient_name = g->get();
        if (NamedGradient(h.gradient_name).empty()) {
          s = Bad(path, key, v, "must be a list of stops or one of " + NamedGradientList());
        }
      } else {
        s = r.Gradient(key, v, h.gradient);
        // Unlike ir_gradient and wv_gradient, an empty list has no meaning in a handler, so it is
        // refused here after Reader::Gradient has let it through.
        if (s.ok() && h.gradient.empty()) s = Bad(path, key, v, "needs at least two stops");
      }
    } else if (name == "interpolation") {
      s = r.String(key, v, h.interpolation);
      if (s.ok() && h.interpolation != "rgb" && h.interpolation != "hsv") {
        s = Bad(path, key, v, "must be \"rgb\" or \"hsv\"");
      }
    } else if (name == "curve") {
      const auto* a = v.as_array();
      if (a == nullptr) {
        s = Bad(path, key, v, "must be a list of [ALBEDO, BRIGHTNESS] points, e.g. [[0, 0], [0.3, 0.6], [1, 1]]");
      } else {
        // Points are added one by one below, so whatever `h` held before has to go first.
        h.curve.clear();
        for (const toml::node& e : *a) {
          double point[2];
          // Assigns to the outer `s` rather than declaring a new one; after the break that is what
          // carries the failure to the test at the end of the loop.
          if (s = Numbers(r, path, key, e, 2, point); !s.ok()) break;
          if (!(point[0] >= 0 && point[0] <= 1.5 && point[1] >= 0 && point[1] <= 1)) {
            s = Bad(path, key, e, "each point is [ALBEDO 0..1.5, BRIGHTNESS 0..1]");
            break;
          }
          // Albedos must rise strictly: [[0, 0], [0.3, 0.6], [0.3, 1]] fails at the third point.
          // Brightness is free to fall.
          if (!h.curve.empty() && !(point[0] > h.curve.back().in)) {
            s = Bad(path, key, e, "the points' albedos must rise from one point to the next");
            break;
          }
          h.curve.push_back({point[0], point[1]});
        }
        // Asked only if no point failed; otherwise a bad second point would be reported as too few
        // points.
        if (s.ok() && h.curve.size() < 2) s = Bad(path, key, v, "needs at least two points");
      }
    } else if (name == "gamma") {
      s = r.Double(key, v, h.gamma);
      if (s.ok() && !(h.gamma > 0 && h.gamma <= 4)) s = Bad(path, key, v, "must be more than 0 and at most 4");
    } else if (name == "white") {
      s = r.Double(key, v, h.white);
      if (s.ok() && !(h.white > 0 && h.white <= 1.5)) s = Bad(path, key, v, "must be an albedo more than 0 and at most 1.5");
    } else if (name == "pair_seconds") {
      s = r.Double(key, v, h.pair_seconds);
      if (s.ok() && !(h.pair_seconds > 0 && h.pair_seconds <= 86400)) {
        s = Bad(path, key, v, "must be more than 0 and at most 86400 seconds");
      }
    } else if (name == "max_pending") {
      s = r.Int(key, v, 1, 16, h.max_pending);
    } else if (name == "crop") {
      s = ReadCrop(r, path, key, v, h.crop);
      // Marks that the table was present, which the numbers in `crop` alone would not tell;
      // HandlerText writes a crop only if this is set.
      h.has_crop = true;
    } else if (name == "overlay") {
      s = ReadOverlay(r, path, key, v, h.overlay);
      h.has_overlay = true;
    } else if (name == "animate") {
      s = ReadAnimation(r, path, key, v, h.animate);
    } else {
      s = Bad(path, key, v, "unknown key");
    }
    if (!s.ok()) return s;
  }
  // Messages from here on name the handler rather than a key, since they are about keys that do
  // not go together.
  const std::string who = "handler" + (named ? " '" + h.name + "'" : std::string());
  if (!named) return Bad(path, "handler", table_node, "needs a name = \"...\"");
  const auto wrong = [&](const std::string& why) { return Bad(path, who, table_node, why); };
  const bool colour = h.output == "gradient" || h.output == "false-colour";
  const bool curve = h.output == "curve" || h.output == "false-colour";
  // These checks have to wait until the loop is done: toml++ hands out a table's keys in sorted
  // order, so "gradient" comes before "output" whatever the file's order. They ask whether a key
  // was written, not what it holds, so even a default value written out is refused with the wrong
  // output.
  if (!colour && (seen.count("gradient") || seen.count("interpolation"))) {
    return wrong("gradient and interpolation are for output = \"gradient\" or \"false-colour\"");
  }
  if (!curve && (seen.count("curve") || seen.count("gamma") || seen.count("white"))) {
    return wrong("curve, gamma and white are for output = \"curve\" or \"false-colour\"");
  }
  if (h.output != "false-colour" && (seen.count("pair_seconds") || seen.count("max_pending"))) {
    return wrong("pair_seconds and max_pending are for output = \"false-colour\"");
  }
  if (h.output == "false-colour") {
    // One channel of each band in either order: ["ch14", "ch02"] passes as well as ["ch02",
    // "ch14"], while two infrared channels, one channel or three are refused.
    const bool pair = h.channels.size() == 2 &&
                      ((ChannelBand(h.channels[0]) == channel_band::visible &&
                        ChannelBand(h.channels[1]) == channel_band::infrared) ||
                       (ChannelBand(h.channels[1]) == channel_band::visible &&
                        ChannelBand(h.channels[0]) == channel_band::infrared));
    if (!pair) {
      return wrong("output = \"false-colour\" needs channels = [VISIBLE, INFRARED], e.g. [\"ch02\", \"ch14\"] or [\"vi006\", \"ir105\"]");
    }
  }
  return {};
}
// Writes one handler so that ReadHandler accepts it again. Lists use the plural keys throughout,
// also for a single item, and optional tables appear only where they are set.
std::string HandlerText(const handler_config& h) {
  std::string s = "\n[[handler]]\n";
  s += "name = " + Quote(h.name) + "\n";
  s += "satellites = " + ListText(h.satellites) + "\n";
  s += "regions = " + ListText(h.regions) + "\n";
  s += "channels = " + ListText(h.channels) + "\n";
  s += "product_ids = " + ListText(h.product_ids) + "\n";
  s += "output = " + Quote(h.output) + "\n";
  s += "format = " + Quote(h.format) + "\n";
  s += "downscale = " + std::to_string(h.downscale) + "\n";
  s += "name_template = " + Quote(h.name_template) + "\n";
  // The same two conditions as in ReadHandler, and they must stay the same: a "grey" handler
  // written with a gamma line, for instance, would be refused when read back.
  const bool colour = h.output == "gradient" || h.output == "false-colour";
  const bool curve = h.output == "curve" || h.output == "false-colour";
  if (colour) {
    // Stops given in the file go before a named gradient. With neither, no line is written,
    // because ReadHandler refuses an empty list and an unknown name.
    if (!h.gradient.empty()) {
      s += "gradient = " + GradientText(h.gradient) + "\n";
    } else if (!h.gradient_name.empty()) {
      s += "gradient = " + Quote(h.gradient_name) + "\n";
    }
    s += "interpolation = " + Quote(h.interpolation) + "\n";
  }
  if (curve) {
    // An empty curve is left out for the same reason: ReadHandler asks for at least two points.
    if (!h.curve.empty()) {
      s += "curve = [";
      for (size_t i = 0; i < h.curve.size(); ++i) {
        s += std::string(i ? ", " : "") + "[" + Number(h.curve[i].in) + ", " + Number(h.curve[i].out) + "]";
      }
      s += "]\n";
    }
    s += "gamma = " + Number(h.gamma) + "\n";
    s += "white = " + Number(h.white) + "\n";
  }
  if (h.output == "false-colour") {
    s += "pair_seconds = " + Number(h.pair_seconds) + "\n";
    s += "max_pending = " + std::to_string(h.max_pending) + "\n";
  }
  if (h.has_crop) {
    s += "crop = { lon = [" + Number(h.crop.lon_min) + ", " + Number(h.crop.lon_max) + "], lat = [" +
         Number(h.crop.lat_min) + ", " + Number(h.crop.lat_max) + "] }\n";
  }
  if (h.has_overlay) {
    // Carries the three channels to Colour, which takes a gradient_stop.
    gradient_stop colour_of;
    colour_of.r = h.overlay.r;
    colour_of.g = h.overlay.g;
    colour_of.b = h.overlay.b;
    // The std::string comes first so that each + joins strings; two plain literals could not be
    // added.
    s += std::string("overlay = { coastlines = ") + (h.overlay.coastlines ? "true" : "false") +
         ", borders = " + (h.overlay.borders ? "true" : "false") + ", grid = " +
         Number(h.overlay.grid_degrees) + ", colour = \"" + Colour(colour_of) + "\", width = " +
         Number(h.overlay.width) + " }\n";
  }
  // 0 frames stands for no animation. ReadAnimation takes 1 to 100, so writing 0 would give a text
  // that cannot be read back.
  if (h.animate.frames > 0) {
    s += "animate = { frames = " + std::to_string(h.animate.frames) + ", max_bytes = " +
         std::to_string(h.animate.max_bytes) + ", max_size = " + std::to_string(h.animate.max_size) +
         ", frame_seconds = " + Number(h.animate.frame_seconds) + ", name_template = " +
         Quote(h.animate.name_template) + " }\n";
  }
  return s;
}

}  // namespace

Status LoadConfig(const std::string& path, products_config& config) {
  std::vector<uint8_t> bytes;
  // Reads at most kMaxConfigBytes and tells apart the ways it can fail, so that each gets its own
  // message below.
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
  // Has to come before the parse: its bounds keep toml++ from recursing too deep, which cannot be
  // caught as an exception once it happens.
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
  // The keys come in sorted order, not in the file's order, so of several faults the one reported
  // need not be the one nearest the top.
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
      // Double accepts any finite number, so zero and negative times have to be refused here.
      if (s.ok() && !(c.segment_timeout_seconds > 0)) {
        s = Bad(path, key, node, "must be more than 0");
      }
    } else if (key == "enhance") {
      s = r.Bool(key, node, c.enhance);
    } else if (key == "ir_gradient") {
      // An empty list is kept as it is and stands for the built-in gradient; ConfigText relies on
      // the same meaning.
      s = r.Gradient(key, node, c.ir_gradient);
    } else if (key == "wv_gradient") {
      s = r.Gradient(key, node, c.wv_gradient);
    } else if (key == "stretch_low_percent") {
      // Neither percentage is checked on its own, as each is bounded by the other, which may come
      // from the file or from the settings passed in. The test is after the loop.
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
      // The low bound is 0 rather than 1 because 0 means no bound at all.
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
    } else if (key == "handler") {
      const auto* list = node.as_array();
      // Besides refusing other types, this makes sure that each element is a table, which the
      // *e.as_table() below depends on.
      if (list == nullptr || !list->is_array_of_tables()) {
        s = Bad(path, key, node, "must be [[handler]] tables");
      } else {
        // The file's handlers replace those already in the settings; they are not added to them.
        c.handlers.clear();
        std::set<std::string> names;
        for (const toml::node& e : *list) {
          handler_config h;
          s = ReadHandler(r, path, *e.as_table(), e, h);
          // Names are compared only once a handler has been read without failure, so h.name is
          // filled in by then. Case counts: "A" and "a" are two names.
          if (s.ok() && !names.insert(h.name).second) {
            s = Bad(path, "handler '" + h.name + "'", e, "a second handler of this name");
          }
          if (!s.ok()) break;
          c.handlers.push_back(std::move(h));
        }
      }
    } else {
      s = Bad(path, key, node, "unknown key");
    }
    if (!s.ok()) return s;
  }
  // Covers the case where the file gives only one of the two: stretch_low_percent = 99 fails if
  // the high one already in the settings is 98. Equal values fail too, since they would leave no
  // range to stretch.
  if (!(c.stretch_low_percent >= 0 && c.stretch_low_percent < c.stretch_high_percent &&
        c.stretch_high_percent <= 100)) {
    return Status::Failed(path +
                          ": stretch_low_percent and stretch_high_percent must satisfy "
                          "0 <= low < high <= 100");
  }
  // The only place where the caller's settings change; each failure above has returned before it.
  config = std::move(c);
  return {};
}

// Writes the settings as a file for people to edit: each value under its explanation, and text
// values through Quote, so that LoadConfig can read the result.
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
    // A gradient of the user's own is written as a live setting, without the comment marks used
    // for the built-in one.
    if (!stops.empty()) {
      s += std::string(key) + " = " + GradientText(stops) + "\n";
      return;
    }
    s += "# " + std::string(key) + " (built in; uncomment to change):\n";
    // GradientText gives several lines, and each needs its own "# "; a single mark in front would
    // leave the stops behind it as broken TOML.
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
  // The example is shown only when there are no handlers, and as comments, so reading the text
  // back still gives none.
  if (c.handlers.empty()) {
    s += "\n# Handlers: with none, each image makes its grey and enhanced pictures as above.\n"
         "# With handlers, each image makes what the handlers that take it make, e.g.:\n"
         "# [[handler]]\n"
         "# name = \"c14-clouds\"\n"
         "# satellite = \"goes16\"\n"
         "# channels = [\"ch14\"]\n"
         "# output = \"gradient\"   # \"grey\", \"curve\", \"gradient\" or \"false-colour\"\n"
         "# gradient = \"cloud-tops\"\n"
         "# name_template = \"{satellite}/{channel}/{time:%Y%m%dT%H%M%SZ}\"\n"
         "# animate = { frames = 12, max_bytes = 8388608 }\n";
  }
  // Handlers must come last: in TOML the keys after a [[handler]] header belong to that table, so
  // a top-level setting written after one would be read as an unknown handler key.
  for (const handler_config& h : c.handlers) s += HandlerText(h);
  return s;
}

}  // namespace lrit::products
