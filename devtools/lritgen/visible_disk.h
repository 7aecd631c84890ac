// A GOES-16 band 2 (visible, 0.64 um) full disk as the LRIT downlink sends it, made up:
// 16 segments of 339 lines of 5424 samples, space filled with count 255, the Earth's disc
// dim (sea and land at 8-12 % albedo, counts 20-30) with bright clouds over it, so
// that the disc's median count is in the 20s as real band 2 LRIT images are. Each
// segment carries the records products read: ancillary text, the albedo table GOES-R
// sends for band 2 (image data function), the navigation record with the segment's own
// line offset (as GOES-R gives it), the NOAA header and segment record.
//
//   for (int s = 0; s < lritgen::kDiskSegments; ++s) Write(lritgen::VisibleDiskSegment(s));
//
// Header-only, over lritgen's records: for tests and for the products' pictures in docs/.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "devtools/lritgen/lritgen.h"

namespace lritgen {

constexpr int kDiskColumns = 5424, kDiskSegments = 16, kDiskSegmentLines = 339;
// GOES-R's full-disk navigation at 2 km: the scaling factor and the disc centre.
constexpr int32_t kDiskFactor = 20425338, kDiskCentre = 2711;
constexpr uint8_t kDiskSpace = 255;

inline void Append32(Bytes& b, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(u >> shift));
}

// Navigation, header type 2: projection name (32 bytes), CFAC, LFAC, COFF, LOFF.
inline Bytes NavigationRecord(const std::string& projection, int32_t cfac, int32_t lfac,
                              int32_t coff, int32_t loff) {
  Bytes body(projection.begin(), projection.end());
  body.resize(32, ' ');
  for (int32_t v : {cfac, lfac, coff, loff}) Append32(body, v);
  return Record(2, body);
}

// Image data function, type 3, in GOES-R's form for a reflective band: count c is an
// albedo of c * 100 / 255 percent.
inline Bytes AlbedoCalibration() {
  std::string text =
      "$HALFTONE:=8\n_NAME:=toa_lambertian_equivalent_albedo_multiplied_by_cosine_solar_zenith_"
      "angle\n_UNIT:=PERCENT\n";
  for (int c = 0; c < 256; ++c) text += std::to_string(c) + ":=" + std::to_string(c * 100.0 / 255) + "\n";
  return Record(3, Bytes(text.begin(), text.end()));
}

// Whether full-disk pixel (column, line) sees the Earth: the normalized geostationary
// projection's test, worked out here on its own so that a test can check the products'.
inline bool DiskSeesEarth(double column, double line) {
  constexpr double kDegree = 3.14159265358979323846 / 180;
  const double x = (column - kDiskCentre) * 65536.0 / kDiskFactor * kDegree;
  const double y = (line - kDiskCentre) * 65536.0 / kDiskFactor * kDegree;
  const double a = 42164 * std::cos(x) * std::cos(y);
  const double b = std::cos(y) * std::cos(y) + 1.006739501 * std::sin(y) * std::sin(y);
  return a * a - b * 1737122264 >= 0;
}

// Smooth lattice noise in [0, 1): a hashed value at each whole (x, y), blended between.
inline double DiskNoise(double x, double y, uint32_t seed) {
  const auto lattice = [seed](int64_t i, int64_t j) {
    uint32_t h = static_cast<uint32_t>(i) * 0x8DA6B343u ^ static_cast<uint32_t>(j) * 0xD8163841u ^
                 seed * 0xCB1AB31Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return static_cast<double>(h >> 8) / (1u << 24);
  };
  const double fx = std::floor(x), fy = std::floor(y);
  const double tx = x - fx, ty = y - fy;
  const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  const auto i = static_cast<int64_t>(fx), j = static_cast<int64_t>(fy);
  const double top = lattice(i, j) + (lattice(i + 1, j) - lattice(i, j)) * sx;
  const double bottom = lattice(i, j + 1) + (lattice(i + 1, j + 1) - lattice(i, j + 1)) * sx;
  return top + (bottom - top) * sy;
}

// The count at full-disk pixel (column, line).
inline uint8_t VisibleDiskCount(int column, int line) {
  if (!DiskSeesEarth(column, line)) return kDiskSpace;
  const double c = column, l = line;
  // Sea and land: slow swells of albedo.
  const double ground = 20 + 10 * DiskNoise(c / 700.0, l / 700.0, 7);
  // Cloud where four octaves of noise, stretched along the latitudes, rise high; brighter
  // the higher.
  double field = 0, weight = 0.5;
  for (int octave = 0; octave < 4; ++octave, weight /= 2) {
    const double scale = 420.0 / (1 << octave);
    field += weight * DiskNoise(c / (1.6 * scale), l / scale, 11 + octave);
  }
  field /= 0.9375;
  if (field < 0.55) return static_cast<uint8_t>(ground);
  return static_cast<uint8_t>(std::min(250.0, ground + (field - 0.55) / 0.3 * 210));
}

// Segment `segment` (0-15) of the full disk, taken at `time` ("2019-03-01T17:00:21.0Z").
inline Bytes VisibleDiskSegment(int segment, const std::string& time = "2019-03-01T17:00:21.0Z",
                                int image_id = 4321) {
  const int first = segment * kDiskSegmentLines;
  Bytes samples(static_cast<size_t>(kDiskColumns) * kDiskSegmentLines);
  for (int y = 0; y < kDiskSegmentLines; ++y) {
    for (int x = 0; x < kDiskColumns; ++x) {
      samples[static_cast<size_t>(y) * kDiskColumns + x] = VisibleDiskCount(x, first + y);
    }
  }
  const std::string ancillary = "Time of frame start = " + time +
                                ";Satellite = G16;Instrument = FM1;Channel = 2;Imaging Mode = "
                                "ABI Mode 6;Region = Full Disk;Resolution = 2km at nadir;"
                                "Segmented = yes";
  const std::string annotation = "OR_ABI-L2-CMIPF-M6C02_G16_s" + std::to_string(image_id) + "_" +
                                 (segment < 10 ? "00" : "0") + std::to_string(segment) + ".lrit";
  Bytes segment_record, noaa{'N', 'O', 'A', 'A', 0, 16, 0, 2, 0, 0, 0};
  for (int v : {image_id, segment, 0, first, kDiskSegments, kDiskColumns,
                kDiskSegments * kDiskSegmentLines}) {
    segment_record.push_back(static_cast<uint8_t>(v >> 8));
    segment_record.push_back(static_cast<uint8_t>(v));
  }
  return LritFile(
      0,
      {ImageStructure(8, kDiskColumns, kDiskSegmentLines, 0), AlbedoCalibration(),
       Annotation(annotation), Record(6, Bytes(ancillary.begin(), ancillary.end())),
       NavigationRecord("GEOS(-75.0)", kDiskFactor, kDiskFactor, kDiskCentre, kDiskCentre - first),
       Record(128, segment_record), Record(129, noaa)},
      samples);
}

}  // namespace lritgen
