// Coastlines, lakes, country and state borders from GSHHG (the Global Self-consistent
// Hierarchical High-resolution Geography of Wessel and Smith), as Debian packages it for
// GMT: netCDF files of bins of 5 degrees, each line stored as 16-bit offsets from its
// bin's south-west corner (binned_GSHHS_<r>.nc for the shores, binned_border_<r>.nc for
// the borders). Read once with netCDF (libnetcdf-dev) and kept in that compact form: four
// bytes a point.
//
// Built without netCDF, MapLines::Load says so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lrit::geo {

// Where Debian's gmt-gshhg-low (crude, low and intermediate) and gmt-gshhg-high (high)
// put the files.
inline constexpr const char* kGshhgDirectory = "/usr/share/gmt-gshhg";

// GSHHG's resolutions, by the letter of their files: crude (25 km between points), low
// (5 km), intermediate (1 km), high (0.2 km), full.
enum class map_resolution : char {
  crude = 'c',
  low = 'l',
  intermediate = 'i',
  high = 'h',
  full = 'f',
};

// Which lines to read.
struct map_layers {
  bool coastlines = true;  // shores of land and sea (GSHHG level 1)
  bool lakes = true;       // shores of lakes (level 2): the Great Lakes, Lake Titicaca ...
  bool borders = true;     // national borders (border level 1)
  bool states = false;     // state and province borders of the Americas (border level 2)
  // Shores of land and of lakes whose polygons are smaller than these (km^2) are left
  // out. A full disk's pixel is 4 km^2 or more: the default keeps every island and the
  // lakes a map shows (the Great Lakes, Winnipeg, Okeechobee, Titicaca, Nicaragua), not
  // the Canadian Shield's thousands.
  double min_island_km2 = 0;
  double min_lake_km2 = 500;
};

enum class map_layer : uint8_t { coastline, lake, border, state };

// The lines, in degrees.
class MapLines {
 public:
  // Reads the layers asked for at `resolution` from `directory`. Nothing, with the reason
  // in `why` (a missing file names the Debian package that brings it), when a file is
  // missing or unreadable or the library was built without netCDF.
  static std::optional<MapLines> Load(const map_layers& layers, map_resolution resolution,
                                      std::string& why,
                                      const std::string& directory = kGshhgDirectory);

  size_t lines() const { return lines_.size(); }
  size_t points() const { return offsets_.size(); }
  map_layer layer(size_t line) const { return lines_[line].layer; }
  size_t size(size_t line) const { return lines_[line].count; }
  // Point `i` of line `line`, in degrees: longitude in [0, 360], latitude in [-90, 90].
  void point(size_t line, size_t i, double& lon_deg, double& lat_deg) const {
    const line_ref& l = lines_[line];
    const offset& o = offsets_[l.first + i];
    lon_deg = l.west + o.east * step_;
    lat_deg = l.south + o.north * step_;
  }

 private:
  struct offset {
    uint16_t east, north;
  };
  struct line_ref {
    uint32_t first, count;
    int16_t west, south;  // degrees, the bin's corner
    map_layer layer;
  };
  std::vector<offset> offsets_;
  std::vector<line_ref> lines_;
  double step_ = 5.0 / 65535.0;  // degrees: a bin's side in 65535 steps
  friend struct gshhg_reader;
};

}  // namespace lrit::geo
