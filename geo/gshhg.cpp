// GSHHG's binned netCDF files as GMT writes them: per bin the first segment and the
// number of segments, per segment its first point and its number of points with its
// level (the shores pack number, level and the sides it enters and leaves the bin by
// into one integer: points << 9 | level << 6 | entry << 3 | exit), per point two 16-bit
// offsets from the bin's south-west corner in 65535ths of the bin's side. Bins run west
// to east from longitude 0, rows from the north pole southwards.
#include <netcdf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "geo/map.h"

namespace lrit::geo {

// Reads one binned netCDF file at a time and adds its wanted segments to a MapLines. Load picks
// the files and hands each level's layer to Append, which checks the bin layout, reads whole
// arrays through Read and Scalar, then walks bins, segments and points. Open must succeed before
// the reads, since they use its id, which the destructor closes. Each failure goes through Fail,
// whose text Load passes on as the reason.
struct gshhg_reader {
  int id = -1;
  std::string path;
  std::string error;

  ~gshhg_reader() {
    if (id >= 0) nc_close(id);
  }

  // Keeps the first message, so the deepest cause survives, and returns false so that a caller can
  // fail in one statement.
  bool Fail(const std::string& what) {
    if (error.empty()) error = "the map file " + path + " " + what;
    return false;
  }

  bool Open(const std::string& file) {
    path = file;
    const int status = nc_open(file.c_str(), NC_NOWRITE, &id);
    if (status != NC_NOERR) {
      // A negative id keeps the destructor from closing a file that was not opened.
      id = -1;
      return Fail(std::string("cannot be read: ") + nc_strerror(status));
    }
    return true;
  }

  // A variable whole, of at least `count` values (of the type asked for, netCDF
  // converting).
  template <typename T>
  bool Read(const char* name, size_t count, std::vector<T>& out) {
    // The array takes the variable's real length, which may exceed count. A negative count from
    // the file becomes a huge size_t and is refused as too short.
    int var = -1;
    if (nc_inq_varid(id, name, &var) != NC_NOERR) return Fail(std::string("has no ") + name);
    int dims = 0;
    if (nc_inq_varndims(id, var, &dims) != NC_NOERR || dims != 1) {
      return Fail(std::string("has a ") + name + " of another shape");
    }
    int dim = -1;
    size_t length = 0;
    if (nc_inq_vardimid(id, var, &dim) != NC_NOERR || nc_inq_dimlen(id, dim, &length) != NC_NOERR ||
        length < count) {
      return Fail(std::string("has a ") + name + " shorter than it says");
    }
    out.assign(length, T{});
    if (length == 0) return true;
    int status;
    // The element size picks the netCDF call: 2 bytes read as short, 8 as double, the rest as int.
    if constexpr (sizeof(T) == 2) {
      status = nc_get_var_short(id, var, reinterpret_cast<short*>(out.data()));
    } else if constexpr (sizeof(T) == 8) {
      status = nc_get_var_double(id, var, reinterpret_cast<double*>(out.data()));
    } else {
      status = nc_get_var_int(id, var, reinterpret_cast<int*>(out.data()));
    }
    if (status != NC_NOERR) return Fail(std::string("has an unreadable ") + name);
    return true;
  }

  bool Scalar(const char* name, int& value) {
    std::vector<int> v;
    if (!Read(name, 1, v)) return false;
    value = v[0];
    return true;
  }

  // Appends the file's segments of the levels `keep` maps to a layer (keep[level] < 0:
  // dropped), shores of polygons smaller than min_km2[level] left out.
  bool Append(bool shores, const int (&keep)[8], const double (&min_km2)[8], MapLines& map) {
    int bin_minutes = 0, bins_x = 0, bins = 0, segments = 0, points = 0;
    if (!Scalar("Bin_size_in_minutes", bin_minutes) ||
        !Scalar("N_bins_in_360_longitude_range", bins_x) || !Scalar("N_bins_in_file", bins) ||
        !Scalar("N_segments_in_file", segments) || !Scalar("N_points_in_file", points)) {
      return false;
    }
    // Bins of whole degrees (the corners are kept in degrees), the same in every file.
    if (bin_minutes <= 0 || bin_minutes % 60 != 0 ||
        (!map.lines_.empty() && map.step_ != bin_minutes / 60.0 / 65535.0) || bins_x <= 0 ||
        bins_x * bin_minutes != 360 * 60 || bins < 0 || bins % bins_x != 0 ||
        bins / bins_x * bin_minutes != 180 * 60 || segments < 0 || points < 0) {
      // The bins must tile the globe exactly: at 1200 minutes that is 18 bins across and 9 rows,
      // 162 in all. A second file must have the step of the first, because the map holds a single
      // step for all its lines.
      return Fail("has an unknown bin layout");
    }
    std::vector<int> first_segment, first_point, info, level;
    std::vector<int16_t> bin_segments, east, north;
    if (!Read("Id_of_first_segment_in_a_bin", bins, first_segment) ||
        !Read("N_segments_in_a_bin", bins, bin_segments) ||
        !Read("Id_of_first_point_in_a_segment", segments, first_point)) {
      return false;
    }
    if (!Read("Relative_longitude_from_SW_corner_of_bin", points, east) ||
        !Read("Relative_latitude_from_SW_corner_of_bin", points, north)) {
      return false;
    }
    // Either array may be longer than the points announced, so the shorter one bounds the indexes
    // into both.
    const size_t point_count = std::min(east.size(), north.size());
    std::vector<int16_t> counts, levels16;
    std::vector<int> polygon;
    std::vector<double> area;
    if (shores) {
      int polygons = 0;
      if (!Read("Embedded_npts_levels_exit_entry_for_a_segment", segments, info) ||
          !Read("Id_of_GSHHS_ID", segments, polygon) || !Scalar("N_polygons_in_file", polygons) ||
          !Read("The_km_squared_area_of_polygons", polygons, area)) {
        return false;
      }
    } else if (!Read("N_points_for_a_segment", segments, counts) ||
               !Read("Hierarchial_level_of_a_segment", segments, levels16)) {
      return false;
    }
    const double bin_deg = bin_minutes / 60.0;
    // Degrees per offset unit: a 20 degree bin gives 20 / 65535, about 0.000305.
    map.step_ = bin_deg / 65535.0;
    for (int b = 0; b < bins; ++b) {
      const int s0 = first_segment[b];
      const int ns = bin_segments[b];
      if (ns == 0) continue;
      // Subtracting ns rather than adding it to s0 keeps the test from overflowing. Empty bins are
      // skipped before it, so their first segment does not matter.
      if (s0 < 0 || ns < 0 || s0 > segments - ns) return Fail("has a bin out of its segments");
      // With 20 degree bins, 18 to a row, bin 20 is column 2 of row 1: west 40, south 90 - 2 * 20
      // = 50.
      const int16_t west = static_cast<int16_t>(b % bins_x * bin_deg);
      const int16_t south = static_cast<int16_t>(90 - (b / bins_x + 1) * bin_deg);
      for (int s = s0; s < s0 + ns; ++s) {
        int n, lev;
        if (shores) {
          // The unsigned shift keeps the count from going negative. An info of 2634 gives 5 points
          // (2634 >> 9) of level 1.
          n = static_cast<int>(static_cast<unsigned>(info[s]) >> 9);
          lev = (info[s] >> 6) & 7;
        } else {
          // Counts above 32767 arrive as negative shorts, and the cast restores them: -1 is 65535.
          // The mask below keeps the level within the eight entries of keep.
          n = static_cast<uint16_t>(counts[s]);
          lev = levels16[s] & 7;
        }
        const int p0 = first_point[s];
        // Checked before the level filter, so a bad range fails the file even in a segment that
        // would be dropped. The sum is taken in size_t, where two ints can't overflow it.
        if (p0 < 0 || n < 0 || static_cast<size_t>(p0) + static_cast<size_t>(n) > point_count) {
          return Fail("has a segment out of its points");
        }
        // A single point draws no line.
        if (keep[lev] < 0 || n < 2) continue;
        // A minimum of 0 turns the filter off, and the polygon's index is then not looked at. An
        // area equal to the minimum stays.
        if (shores && min_km2[lev] > 0) {
          const int which = polygon[s];
          if (which < 0 || static_cast<size_t>(which) >= area.size()) {
            return Fail("has a segment of no polygon");
          }
          if (area[static_cast<size_t>(which)] < min_km2[lev]) continue;
        }
        // Built before the points are added, because the current size of offsets_ is the index of
        // the line's first point.
        MapLines::line_ref line{static_cast<uint32_t>(map.offsets_.size()),
                                static_cast<uint32_t>(n), west, south,
                                static_cast<map_layer>(keep[lev])};
        for (int i = p0; i < p0 + n; ++i) {
          // Offsets past the middle of the bin come in as negative shorts; as unsigned they run on
          // to 65535, the bin's far edge.
          map.offsets_.push_back({static_cast<uint16_t>(east[i]), static_cast<uint16_t>(north[i])});
        }
        map.lines_.push_back(line);
      }
    }
    return true;
  }
};

namespace {

const char* PackageFor(map_resolution r) {
  switch (r) {
    case map_resolution::high:
      return "gmt-gshhg-high";
    case map_resolution::full:
      return "gmt-gshhg-full";
    default:
      return "gmt-gshhg-low";
  }
}

}  // namespace

// With no layer switched on no file is opened and the map comes back empty. A failure in either
// file discards what was already gathered.
std::optional<MapLines> MapLines::Load(const map_layers& layers, map_resolution resolution,
                                       std::string& why, const std::string& directory) {
  MapLines map;
  // The enumerator's value is itself the character that the file name carries.
  const std::string letter(1, static_cast<char>(resolution));
  struct file {
    const char* stem;
    bool shores;
    int keep[8];
    double min_km2[8];
  };
  // A layer switched off becomes -1, which Append takes as a level to drop.
  const int coast = layers.coastlines ? static_cast<int>(map_layer::coastline) : -1;
  const int lake = layers.lakes ? static_cast<int>(map_layer::lake) : -1;
  const int border = layers.borders ? static_cast<int>(map_layer::border) : -1;
  const int state = layers.states ? static_cast<int>(map_layer::state) : -1;
  // The tables are indexed by level: 1 is coast or border, 2 is lake or state, and the other
  // levels are dropped. Borders have no minimum area.
  const file files[] = {
      {"binned_GSHHS_",
       true,
       {-1, coast, lake, -1, -1, -1, -1, -1},
       {0, layers.min_island_km2, layers.min_lake_km2, 0, 0, 0, 0, 0}},
      {"binned_border_", false, {-1, border, state, -1, -1, -1, -1, -1}, {}},
  };
  for (const file& f : files) {
    // A file with both its layers off is skipped, so it need not be installed.
    const bool wanted =
        f.shores ? (layers.coastlines || layers.lakes) : (layers.borders || layers.states);
    if (!wanted) continue;
    const std::string path = directory + "/" + f.stem + letter + ".nc";
    struct stat st {};
    // Tested ahead of Open so that a missing file is answered with the package to install.
    if (stat(path.c_str(), &st) != 0) {
      why = "the map file " + path + " is missing: install Debian's " + PackageFor(resolution);
      return std::nullopt;
    }
    // Declared inside the loop, so each file is closed before the next one opens, and on the early
    // return too.
    gshhg_reader reader;
    if (!reader.Open(path) || !reader.Append(f.shores, f.keep, f.min_km2, map)) {
      why = reader.error;
      return std::nullopt;
    }
  }
  return map;
}

}  // namespace lrit::geo
