/*
 * Turns map lines and a degree grid into projected segments once, then blends them into RGB rows
 * band by band. AddMap and AddGrid gather degrees in batches with a NaN pair after each line;
 * AddPolyline projects a batch and appends it to the layer's points, and Bucket indexes the
 * finished layer by image line. Draw then needs neither the navigation nor the map: it walks the
 * layers in the order they were added, reading the bucket of each row and the disc limits worked
 * out by the constructor.
 */
#include "geo/overlay.h"

#include <algorithm>
#include <cmath>

namespace lrit::geo {
namespace {

// The digit's value, or -1 for any other character, which ParseColour takes as a refusal.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Points projected per call to PROJ: a batch's coordinates stay under a megabyte.
constexpr size_t kBatch = 1 << 15;

// Degrees between points of a line drawn: some five pixels of a 2 km image.
constexpr double kDensify = 0.1;

// NaN marks the break between two lines, so this test tells a real point from a break.
bool Finite(float x) { return std::isfinite(x); }

// The squared distance from (px, py) to the segment (x0, y0)-(x1, y1).
float Distance2(float px, float py, float x0, float y0, float x1, float y1) {
  // The point is projected onto the segment as a fraction t of its length, clamped so that beyond
  // an end the distance is to that end: for (6, 1) and the segment (0, 0)-(4, 0), t = 1.5 becomes
  // 1 and the result is 4 + 1 = 5. A segment of no length takes t = 0, which avoids dividing by
  // zero and measures to its single point.
  const float dx = x1 - x0, dy = y1 - y0;
  const float length2 = dx * dx + dy * dy;
  float t = length2 > 0 ? ((px - x0) * dx + (py - y0) * dy) / length2 : 0;
  t = std::clamp(t, 0.0f, 1.0f);
  const float ex = x0 + t * dx - px, ey = y0 + t * dy - py;
  return ex * ex + ey * ey;
}

}  // namespace

std::optional<rgb> ParseColour(std::string_view text) {
  // One leading '#' is dropped; a second would fail as a digit. "#ff8000" gives 255, 128, 0.
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  uint8_t v[3];
  for (int i = 0; i < 3; ++i) {
    const int hi = Hex(text[2 * i]), lo = Hex(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    v[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return rgb{v[0], v[1], v[2]};
}

Overlay::Overlay(const Navigation& navigation, int columns, int lines)
    : navigation_(&navigation), columns_(std::max(columns, 0)), lines_(std::max(lines, 0)) {
  // Worked out once per line, so that Draw can cut lines at the disc's edge without the
  // navigation. A line that misses the Earth gets first > last, which no column satisfies.
  disc_.resize(static_cast<size_t>(lines_));
  for (int l = 0; l < lines_; ++l) {
    const auto [first, last] = navigation.DiscColumns(l);
    disc_[static_cast<size_t>(l)] = {static_cast<float>(first), static_cast<float>(last)};
  }
}

// Projects the batch in place, so lon and lat hold columns and lines afterwards, then empties both
// for the caller to refill. A batch may hold many lines, and callers pass it on just after a
// separator, so no line is split between two batches.
void Overlay::AddPolyline(layer& l, std::vector<double>& lon, std::vector<double>& lat) const {
  navigation_->ToPixels(lon, lat);
  const float nan = std::nanf("");
  // A point far outside the image ends a line as one behind the Earth does: nothing of
  // the image lies between it and the next.
  const double margin = 64;
  for (size_t i = 0; i < lon.size(); ++i) {
    const bool inside = std::isfinite(lon[i]) && lon[i] > -margin && lon[i] < columns_ + margin &&
                        lat[i] > -margin && lat[i] < lines_ + margin;
    if (inside) {
      l.xy.push_back(static_cast<float>(lon[i]));
      l.xy.push_back(static_cast<float>(lat[i]));
    } else if (!l.xy.empty() && Finite(l.xy.back())) {
      l.xy.push_back(nan);
      l.xy.push_back(nan);
    }
  }
  lon.clear();
  lat.clear();
}

void Overlay::Bucket(layer& l) const {
  // Draw computes the same reach; were this one smaller, rows at a bucket's edge would miss
  // segments that cover them.
  const float reach = static_cast<float>(l.style.width / 2 + 0.5);
  const size_t buckets = static_cast<size_t>(lines_ + kBucketLines - 1) / kBucketLines;
  l.bucket_start.assign(buckets + 1, 0);
  const size_t points = l.xy.size() / 2;
  // Each segment goes into every bucket of the lines it may cover: counted, then placed.
  auto range = [&](size_t i, int& b0, int& b1) {
    const float y0 = l.xy[2 * i + 1], y1 = l.xy[2 * i + 3];
    const float lo = std::min(y0, y1) - reach, hi = std::max(y0, y1) + reach;
    const int first = std::max(0, static_cast<int>(std::ceil(lo)));
    const int last = std::min(lines_ - 1, static_cast<int>(std::floor(hi)));
    if (first > last) return false;
    b0 = first / kBucketLines;
    b1 = last / kBucketLines;
    return true;
  };
  // Has to be asked before range, which converts coordinates to int: a NaN has no int value.
  auto valid = [&](size_t i) { return Finite(l.xy[2 * i]) && Finite(l.xy[2 * i + 2]); };
  for (size_t i = 0; i + 1 < points; ++i) {
    int b0, b1;
    if (!valid(i) || !range(i, b0, b1)) continue;
    // Counts are kept one place further on, so that the running sum below turns them into start
    // positions, the last entry being the total.
    for (int b = b0; b <= b1; ++b) ++l.bucket_start[static_cast<size_t>(b) + 1];
  }
  for (size_t b = 0; b < buckets; ++b) l.bucket_start[b + 1] += l.bucket_start[b];
  l.segment.assign(l.bucket_start[buckets], 0);
  // A copy of the starts serves as write positions and leaves bucket_start intact for Draw.
  std::vector<uint32_t> fill(l.bucket_start.begin(), l.bucket_start.end() - 1);
  for (size_t i = 0; i + 1 < points; ++i) {
    int b0, b1;
    if (!valid(i) || !range(i, b0, b1)) continue;
    for (int b = b0; b <= b1; ++b)
      l.segment[fill[static_cast<size_t>(b)]++] = static_cast<uint32_t>(i);
  }
  l.xy.shrink_to_fit();
}

void Overlay::AddMap(const MapLines& map, const line_style& style,
                     std::span<const map_layer> which) {
  layer l;
  l.style = style;
  l.style.width = std::clamp(style.width, 0.5, 16.0);
  std::vector<double> lon, lat;
  lon.reserve(kBatch + 1);
  lat.reserve(kBatch + 1);
  for (size_t line = 0; line < map.lines(); ++line) {
    if (!which.empty() && std::find(which.begin(), which.end(), map.layer(line)) == which.end()) {
      continue;
    }
    // Points further apart than a tenth of a degree (borders along parallels and
    // meridians are a few points each) get points between them, straight in degrees as
    // the data means them, so that the line bends as the projection bends it.
    double last_x = 0, last_y = 0;
    for (size_t i = 0; i < map.size(line); ++i) {
      double x, y;
      map.point(line, i, x, y);
      // A gap of 0.25 degrees makes 3 pieces, so 2 points are added; two equal points make 0
      // pieces and add none.
      if (i > 0) {
        const int pieces = static_cast<int>(
            std::ceil(std::max(std::fabs(x - last_x), std::fabs(y - last_y)) / kDensify));
        for (int k = 1; k < pieces; ++k) {
          lon.push_back(last_x + (x - last_x) * k / pieces);
          lat.push_back(last_y + (y - last_y) * k / pieces);
        }
      }
      lon.push_back(x);
      lat.push_back(y);
      last_x = x;
      last_y = y;
    }
    // Without this break the next line would be joined to this one.
    lon.push_back(std::nan(""));
    lat.push_back(std::nan(""));
    if (lon.size() >= kBatch) AddPolyline(l, lon, lat);
  }
  AddPolyline(l, lon, lat);
  Bucket(l);
  layers_.push_back(std::move(l));
}

bool Overlay::AddGrid(double step_deg, const line_style& style) {
  // Written as a negation so that a NaN step is refused too.
  if (!(step_deg >= 0.5 && step_deg <= 90)) return false;
  layer l;
  l.style = style;
  l.style.width = std::clamp(style.width, 0.5, 16.0);
  // Sampled every tenth of a degree: 11 km, some five pixels of a 2 km image, along which
  // the projected lines are straight to well under a pixel.
  constexpr double kSample = 0.1;
  std::vector<double> lon, lat;
  // Meridians over [-180, 180): -180 and 180 are one.
  const int west = static_cast<int>(std::ceil(-180 / step_deg - 1e-9));
  const int east = static_cast<int>(std::floor(180 / step_deg - 1e-9));
  for (int k = west; k <= east; ++k) {
    const double m = k * step_deg;
    // Adding 0.1 repeatedly drifts slightly; the tolerance keeps the sample at the pole and the
    // min holds it to 90.
    for (double p = -90; p <= 90 + 1e-9; p += kSample) {
      lon.push_back(m);
      lat.push_back(std::min(p, 90.0));
    }
    lon.push_back(std::nan(""));
    lat.push_back(std::nan(""));
    if (lon.size() >= kBatch) AddPolyline(l, lon, lat);
  }
  // The poles are left out, being points and not circles: a step of 10 gives parallels -80 to 80,
  // a step of 90 just the equator.
  const int parallels = static_cast<int>(std::floor(90 / step_deg - 1e-9));
  for (int k = -parallels; k <= parallels; ++k) {
    const double p = k * step_deg;
    for (double m = -180; m <= 180 + 1e-9; m += kSample) {
      lon.push_back(std::min(m, 180.0));
      lat.push_back(p);
    }
    lon.push_back(std::nan(""));
    lat.push_back(std::nan(""));
    if (lon.size() >= kBatch) AddPolyline(l, lon, lat);
  }
  AddPolyline(l, lon, lat);
  Bucket(l);
  layers_.push_back(std::move(l));
  return true;
}

void Overlay::Draw(int first_line, int count, std::span<uint8_t> rows, size_t stride) const {
  Draw(first_line, count, rows, stride, 0, columns_);
}

void Overlay::Draw(int first_line, int count, std::span<uint8_t> rows, size_t stride,
                   int column0, int width) const {
  // The columns drawn: the window's, within the image.
  const int from = std::max(column0, 0);
  const int to = std::min(column0 + std::max(width, 0), columns_);  // past the last
  if (from >= to || count <= 0 || stride < 3 * static_cast<size_t>(width)) return;
  // One row of coverage, shared by all rows and layers; each pass must hand it back zeroed, which
  // the blending loop does over the columns touched.
  std::vector<float> cover(static_cast<size_t>(columns_), 0.0f);
  for (const layer& l : layers_) {
    const float reach = static_cast<float>(l.style.width / 2 + 0.5);
    const float reach2 = reach * reach;
    const rgb c = l.style.colour;
    // A band starting above the image skips its first rows, as `at` still counts from first_line.
    for (int row = std::max(first_line, 0); row < std::min(first_line + count, lines_); ++row) {
      const size_t at = static_cast<size_t>(row - first_line) * stride;
      if (at + 3 * static_cast<size_t>(width) > rows.size()) break;
      const size_t b = static_cast<size_t>(row / kBucketLines);
      int touched_lo = columns_, touched_hi = -1;
      const float y = static_cast<float>(row);
      for (uint32_t k = l.bucket_start[b]; k < l.bucket_start[b + 1]; ++k) {
        const size_t i = l.segment[k];
        const float x0 = l.xy[2 * i], y0 = l.xy[2 * i + 1];
        const float x1 = l.xy[2 * i + 2], y1 = l.xy[2 * i + 3];
        // A bucket spans 16 lines, so many of its segments may not come near this row.
        if (y < std::min(y0, y1) - reach || y > std::max(y0, y1) + reach) continue;
        if (std::max(x0, x1) + reach < from || std::min(x0, x1) - reach > to - 1) continue;
        const int c0 = std::max(from, static_cast<int>(std::ceil(std::min(x0, x1) - reach)));
        const int c1 = std::min(to - 1, static_cast<int>(std::floor(std::max(x0, x1) + reach)));
        for (int col = c0; col <= c1; ++col) {
          const float d2 = Distance2(static_cast<float>(col), y, x0, y0, x1, y1);
          if (d2 >= reach2) continue;
          // For width 1 the reach is 1: a centre 0.25 away is covered 0.75. For width 3 the reach
          // is 2, and full cover extends to a distance of 1.
          const float v = std::min(1.0f, reach - std::sqrt(d2));
          float& slot = cover[static_cast<size_t>(col)];
          slot = std::max(slot, v);
          touched_lo = std::min(touched_lo, col);
          touched_hi = std::max(touched_hi, col);
        }
      }
      if (touched_hi < touched_lo) continue;
      const auto [disc_first, disc_last] = disc_[static_cast<size_t>(row)];
      for (int col = touched_lo; col <= touched_hi; ++col) {
        float& slot = cover[static_cast<size_t>(col)];
        const float a = slot;
        // Cleared before the disc test, or cover left off the disc would leak into later rows.
        slot = 0;
        if (a <= 0 || col < disc_first || col > disc_last) continue;
        uint8_t* p = rows.data() + at + 3 * static_cast<size_t>(col - column0);
        const uint8_t target[3] = {c.r, c.g, c.b};
        for (int j = 0; j < 3; ++j) {
          // Moves each channel towards the colour by the share covered: 100 towards 200 at 0.25
          // gives 125. With a at most 1 the result stays within a byte.
          p[j] = static_cast<uint8_t>(std::lround(p[j] + (target[j] - p[j]) * a));
        }
      }
    }
  }
}

size_t Overlay::segments() const {
  size_t n = 0;
  for (const layer& l : layers_) {
    // Counts pairs of neighbouring points with no break between, including segments that reach no
    // image line and so sit in no bucket.
    for (size_t i = 0; i + 1 < l.xy.size() / 2; ++i) {
      if (Finite(l.xy[2 * i]) && Finite(l.xy[2 * i + 2])) ++n;
    }
  }
  return n;
}

size_t Overlay::bytes() const {
  // Capacity, not size: what the vectors hold allocated, including room not filled.
  size_t n = disc_.capacity() * sizeof(disc_[0]);
  for (const layer& l : layers_) {
    n += l.xy.capacity() * sizeof(float) + l.bucket_start.capacity() * sizeof(uint32_t) +
         l.segment.capacity() * sizeof(uint32_t);
  }
  return n;
}

}  // namespace lrit::geo
