// The geo stage made by the geo library (see geo_stage.h): the image's navigation record
// through PROJ's geostationary projection, the crop's box made a window of pixels, and
// GSHHG's coastlines and borders drawn over the output rows.
//
// Downscaled pictures: the overlay is drawn at the image's full resolution into a band of
// the `downscale` input lines an output row stands for, and each output pixel takes the
// mean of its block's coverage, the same mean the handler takes of the samples. This is
// supersampled anti-aliasing, and it puts the lines exactly where the navigation does:
// drawing into the downscaled grid instead would need the navigation record scaled, and
// its offsets (COFF, LOFF) become fractions the record's integers cannot hold, half an
// output pixel off. The band costs `downscale` lines of the window (some 65 kB at 4); the
// overlay's projected lines are the full image's either way.
//
// The overlay is drawn in white on black to get each pixel's coverage, then blended in
// the handler's colour: the cached overlay serves every colour, and a grey picture gets
// the colour's luminance.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "geo/crop.h"
#include "geo/map.h"
#include "geo/navigation.h"
#include "geo/overlay.h"
#include "products/geo_stage.h"

namespace lrit::products {
namespace {

// The map's lines, read once for the process: every layer a handler can ask for, at
// GSHHG's low resolution (5 km between points: finer than a 2 km pixel's worth at the
// limb, and a few megabytes projected for a full disk, where intermediate is five times
// that). A failure is kept too: the files do not appear while the program runs. Read
// from Debian's folder, or the one LRIT_GSHHG_DIR names (GSHHG installed elsewhere, as
// GMT's own installs put it).
struct map_data {
  std::optional<geo::MapLines> lines;
  std::string why;
};

const map_data& Map() {
  static const map_data data = [] {
    map_data d;
    geo::map_layers layers;
    layers.coastlines = true;
    layers.lakes = true;
    layers.borders = true;
    layers.states = false;
    const char* dir = std::getenv("LRIT_GSHHG_DIR");
    d.lines = geo::MapLines::Load(layers, geo::map_resolution::low, d.why,
                                  dir != nullptr && *dir != '\0' ? dir : geo::kGshhgDirectory);
    return d;
  }();
  return data;
}

// What an overlay depends on: the image's navigation and size, and which lines at which
// width (in full-resolution pixels). Not the colour: it is drawn in white and blended.
struct overlay_key {
  geo::navigation_record record;
  geo::projection_model model;
  int columns = 0, lines = 0;
  bool coastlines = false, borders = false;
  double grid_degrees = 0;
  double width = 1;
  bool operator==(const overlay_key&) const = default;
};

// An overlay and the navigation it was projected through (the overlay keeps a pointer to
// it). Drawing reads the projected lines only, so one entry serves several threads.
struct overlay_entry {
  overlay_key key;
  std::unique_ptr<geo::Navigation> navigation;
  std::unique_ptr<geo::Overlay> overlay;
};

// The overlays of the last few navigations: the next image of a satellite's region is
// navigated the same, and projecting a full disk's map takes a good part of a second. A
// handful covers a station's full disks and mesoscale sectors of one or two satellites
// at a few downscales; each is a few megabytes.
constexpr size_t kCachedOverlays = 4;

class OverlayCache {
 public:
  // The overlay for `key`, made (under the lock, so two threads asking for the same one
  // make it once) when not cached.
  std::shared_ptr<const overlay_entry> Get(const overlay_key& key, const geo::MapLines* map,
                                           std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if ((*it)->key == key) {
        entries_.splice(entries_.begin(), entries_, it);
        return entries_.front();
      }
    }
    auto entry = std::make_shared<overlay_entry>();
    entry->key = key;
    std::optional<geo::Navigation> nav = geo::Navigation::Make(key.record, key.model, why);
    if (!nav) return nullptr;
    entry->navigation = std::make_unique<geo::Navigation>(std::move(*nav));
    entry->overlay = std::make_unique<geo::Overlay>(*entry->navigation, key.columns, key.lines);
    const geo::line_style style{geo::rgb{255, 255, 255}, key.width};
    if (map != nullptr && key.coastlines) {
      static constexpr geo::map_layer kShores[] = {geo::map_layer::coastline, geo::map_layer::lake};
      entry->overlay->AddMap(*map, style, kShores);
    }
    if (map != nullptr && key.borders) {
      static constexpr geo::map_layer kBorders[] = {geo::map_layer::border};
      entry->overlay->AddMap(*map, style, kBorders);
    }
    if (key.grid_degrees > 0) entry->overlay->AddGrid(key.grid_degrees, style);
    entries_.push_front(std::move(entry));
    if (entries_.size() > kCachedOverlays) entries_.pop_back();
    return entries_.front();
  }

 private:
  std::mutex mutex_;
  std::list<std::shared_ptr<const overlay_entry>> entries_;  // the last used first
};

OverlayCache& Cache() {
  static OverlayCache cache;
  return cache;
}

class Stage final : public GeoStage {
 public:
  Stage(pixel_window window, int downscale, std::shared_ptr<const overlay_entry> overlay, geo::rgb colour)
      : window_(window), factor_(std::max(1, downscale)), overlay_(std::move(overlay)), colour_(colour) {}

  pixel_window Window() const override { return window_; }

  void DrawRow(int row, uint8_t* pixels, int width, int channels) override {
    if (!overlay_ || row < 0 || width <= 0 || (channels != 1 && channels != 3)) return;
    const int first = window_.y + row * factor_;
    const int count = std::min(factor_, window_.y + window_.height - first);
    if (count <= 0) return;
    const size_t columns = static_cast<size_t>(window_.width);
    const size_t stride = 3 * columns;
    band_.assign(stride * static_cast<size_t>(count), 0);
    overlay_->overlay->Draw(first, count, band_, stride, window_.x, window_.width);
    const double luminance = 0.299 * colour_.r + 0.587 * colour_.g + 0.114 * colour_.b;
    const uint8_t target[3] = {colour_.r, colour_.g, colour_.b};
    const size_t f = static_cast<size_t>(factor_);
    for (size_t x = 0; x < static_cast<size_t>(width); ++x) {
      const size_t c0 = x * f;
      if (c0 >= columns) break;
      const size_t c1 = std::min(columns, c0 + f);
      // White drawn over black: every channel holds the coverage.
      uint32_t sum = 0;
      for (size_t y = 0; y < static_cast<size_t>(count); ++y) {
        const uint8_t* p = band_.data() + y * stride;
        for (size_t c = c0; c < c1; ++c) sum += p[3 * c];
      }
      if (sum == 0) continue;
      const double a = sum / (255.0 * static_cast<double>((c1 - c0) * static_cast<size_t>(count)));
      uint8_t* p = pixels + x * static_cast<size_t>(channels);
      if (channels == 1) {
        p[0] = static_cast<uint8_t>(std::lround(p[0] + (luminance - p[0]) * a));
      } else {
        for (int j = 0; j < 3; ++j) p[j] = static_cast<uint8_t>(std::lround(p[j] + (target[j] - p[j]) * a));
      }
    }
  }

 private:
  pixel_window window_;
  int factor_;
  std::shared_ptr<const overlay_entry> overlay_;
  geo::rgb colour_;
  std::vector<uint8_t> band_;  // `downscale` full-resolution lines of the window, RGB
};

}  // namespace

bool GeoStageBuilt() { return true; }

Result<std::unique_ptr<GeoStage>> StartGeoStage(const geo_request& request) {
  const std::string who = "handler '" + request.handler + "': ";
  const geo_request& r = request;
  const image_geometry& g = r.image;
  if (!g.navigated) return Status::Failed(who + "the image has no navigation record: no crop or overlay");
  if (g.columns <= 0 || g.lines <= 0) return Status::Failed(who + "the image has no size: no crop or overlay");
  std::string why;
  const double loff = g.ImageLoff();
  if (!(std::abs(loff) < 2e9)) return Status::Failed(who + "the navigation's line offset is out of range");
  std::optional<geo::navigation_record> record =
      geo::MakeRecord(g.projection, g.cfac, g.lfac, g.coff, static_cast<int32_t>(std::lround(loff)), why);
  if (!record && g.has_sub_satellite_longitude && g.cfac != 0 && g.lfac != 0) {
    record = geo::navigation_record{g.sub_satellite_longitude, g.cfac, g.lfac, g.coff,
                                    static_cast<int32_t>(std::lround(loff))};
  }
  if (!record) return Status::Failed(who + "the image's navigation cannot be used: " + why);
  const geo::projection_model model = geo::ProjectionFor(r.satellite);
  const int factor = std::max(1, r.downscale);

  pixel_window window{0, 0, g.columns, g.lines};
  if (r.crop) {
    std::optional<geo::Navigation> nav = geo::Navigation::Make(*record, model, why);
    if (!nav) return Status::Failed(who + "the image's navigation cannot be used: " + why);
    const geo::lon_lat_box box{r.box.lon_min, r.box.lon_max, r.box.lat_min, r.box.lat_max};
    const std::optional<geo::pixel_window> cut = geo::CropWindow(*nav, g.columns, g.lines, box, why);
    if (!cut) return Status::Failed(who + why);
    window = {cut->column0, cut->line0, cut->columns, cut->lines};
  }

  std::shared_ptr<const overlay_entry> overlay;
  geo::rgb colour{r.lines.r, r.lines.g, r.lines.b};
  if (r.overlay && (r.lines.coastlines || r.lines.borders || r.lines.grid_degrees > 0)) {
    const geo::MapLines* map = nullptr;
    if (r.lines.coastlines || r.lines.borders) {
      const map_data& m = Map();
      if (!m.lines) return Status::Failed(who + "no map for the overlay: " + m.why);
      map = &*m.lines;
    }
    overlay_key key;
    key.record = *record;
    key.model = model;
    key.columns = g.columns;
    key.lines = g.lines;
    key.coastlines = r.lines.coastlines;
    key.borders = r.lines.borders;
    key.grid_degrees = r.lines.grid_degrees;
    // The width is in output pixels; the overlay is drawn at full resolution.
    key.width = std::clamp(r.lines.width * factor, 0.5, 16.0);
    overlay = Cache().Get(key, map, why);
    if (!overlay) return Status::Failed(who + "the image's navigation cannot be used: " + why);
  }
  return std::unique_ptr<GeoStage>(std::make_unique<Stage>(window, factor, std::move(overlay), colour));
}

}  // namespace lrit::products
