// GOES-R-like and GK-2A-like image files for the products tests, made with the generator:
// the records a product is identified by (ancillary text, time stamp, NOAA header,
// calibration, navigation) around samples the test chooses, and segments of the real
// GOES-16 full disk re-numbered into a whole 16-segment image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "devtools/lritgen/lritgen.h"
#include "devtools/lritgen/visible_disk.h"
#include "tests/image/image_files.h"
#include "tests/support/files.h"

namespace lrit_test {

// Ancillary text, header type 6.
inline Bytes Ancillary(const std::string& text) {
  return lritgen::Record(6, Bytes(text.begin(), text.end()));
}

// Time stamp, header type 5: P-field, then CCSDS day-segmented time (days since
// 1958-01-01, milliseconds of the day).
inline Bytes TimeStamp(uint16_t day, uint32_t ms) {
  Bytes body{0x40};
  Put16(body, day);
  Put16(body, ms >> 16);
  Put16(body, ms & 0xFFFF);
  return lritgen::Record(5, body);
}

// NOAA header, type 129: agency, product id, sub id, parameter, compression.
inline Bytes NoaaHeader(int product, int subid) {
  Bytes body{'N', 'O', 'A', 'A'};
  Put16(body, static_cast<uint32_t>(product));
  Put16(body, static_cast<uint32_t>(subid));
  Put16(body, 0);
  body.push_back(0);
  return lritgen::Record(129, body);
}

// Image data function, type 3: a calibration from count 0 (330 K) to 255 (180 K).
inline Bytes Calibration() {
  std::string text = "$HALFTONE:=8\n_NAME:=toa_brightness_temperature\n_UNIT:=K\n";
  for (int c = 0; c < 256; ++c) text += std::to_string(c) + ":=" + std::to_string(330.0 - c * 150.0 / 255) + "\n";
  return lritgen::Record(3, Bytes(text.begin(), text.end()));
}

// The ancillary text GOES-R sends with an ABI image.
inline std::string AbiAncillary(const std::string& time, int channel, const std::string& region) {
  return "Time of frame start = " + time + ";Satellite = G16;Instrument = FM1;Channel = " +
         std::to_string(channel) + ";Imaging Mode = ABI Mode 6;Region = " + region +
         ";Resolution = 2km at nadir;Segmented = yes";
}

// One segment of a small GOES-R ABI image: `lines` lines of `columns` samples, all `count`.
// `extra` records go after the others (a navigation record).
inline Bytes AbiSegment(int image_id, int segment, int segments, int columns, int lines,
                        const std::string& time, int channel, uint8_t count,
                        const std::string& region = "Full Disk",
                        const std::vector<Bytes>& extra = {}) {
  const std::string annotation = "OR_ABI-L2-CMIPF-M6C" + std::string(channel < 10 ? "0" : "") +
                                 std::to_string(channel) + "_G16_s" + std::to_string(image_id) +
                                 "_" + (segment < 10 ? "00" : "0") + std::to_string(segment) + ".lrit";
  std::vector<Bytes> records = {
      lritgen::ImageStructure(8, static_cast<uint16_t>(columns), static_cast<uint16_t>(lines), 0),
      Calibration(), lritgen::Annotation(annotation), TimeStamp(22339, 68431000),
      Ancillary(AbiAncillary(time, channel, region)),
      NoaaSegment(image_id, segment, 0, segment * lines, segments, columns, segments * lines),
      NoaaHeader(16, channel)};
  records.insert(records.end(), extra.begin(), extra.end());
  return lritgen::LritFile(0, records, Bytes(static_cast<size_t>(columns) * lines, count));
}

// A whole (one-segment) GOES-R ABI full disk of `columns` x `lines` 8-bit `samples`, of
// band `channel` at `time`: a visible band with GOES-R's albedo table (count c is
// c * 100 / 255 percent), an infrared one with the 330 K to 180 K table above.
inline Bytes AbiImage(int image_id, int channel, const std::string& time, int columns, int lines,
                      const Bytes& samples) {
  const bool visible = channel >= 1 && channel <= 6;
  const std::string annotation = "OR_ABI-L2-CMIPF-M6C" + std::string(channel < 10 ? "0" : "") +
                                 std::to_string(channel) + "_G16_s" + std::to_string(image_id) + "_000.lrit";
  const std::vector<Bytes> records = {
      lritgen::ImageStructure(8, static_cast<uint16_t>(columns), static_cast<uint16_t>(lines), 0),
      visible ? lritgen::AlbedoCalibration() : Calibration(), lritgen::Annotation(annotation),
      TimeStamp(22339, 68431000), Ancillary(AbiAncillary(time, channel, "Full Disk")),
      NoaaSegment(image_id, 0, 0, 0, 1, columns, lines), NoaaHeader(16, channel)};
  return lritgen::LritFile(0, records, samples);
}

// The real GOES-16 segment (band 14, segment 8 of 0..15).
inline std::filesystem::path RealSegmentPath() {
  return std::filesystem::path(LRIT_TEST_DATA_DIR) / "goes16-abi-c14-segment008.lrit";
}

// Its records as they lie (after the primary header), with the segment record (type 128)
// and the navigation's line offset made for `segment`, and its header length: what
// LritFile puts around new data.
constexpr size_t kRealHeader = 4714, kRealColumns = 5424, kRealLines = 339;
inline std::vector<Bytes> RealRecords(const Bytes& real, int segment) {
  std::vector<Bytes> records;
  for (size_t at = 16; at < kRealHeader;) {
    const size_t length = static_cast<size_t>(real[at + 1] << 8 | real[at + 2]);
    if (real[at] == 128) {
      records.push_back(NoaaSegment(25717, segment, 0, segment * static_cast<int>(kRealLines), 16,
                                    kRealColumns, kRealColumns));
    } else if (real[at] == 2) {
      // Navigation: each segment's line offset is from its own first line, as GOES-R
      // sends it (the real segment 8's is -1: the disc's centre line, 2711, less 2712).
      Bytes nav(real.begin() + static_cast<long>(at), real.begin() + static_cast<long>(at + length));
      const int32_t loff = static_cast<int32_t>(static_cast<uint32_t>(nav[47]) << 24 | nav[48] << 16 | nav[49] << 8 | nav[50]) +
                           (8 - segment) * static_cast<int32_t>(kRealLines);
      for (int i = 0; i < 4; ++i) nav[static_cast<size_t>(47 + i)] = static_cast<uint8_t>(static_cast<uint32_t>(loff) >> (24 - 8 * i));
      records.push_back(std::move(nav));
    } else {
      records.emplace_back(real.begin() + static_cast<long>(at), real.begin() + static_cast<long>(at + length));
    }
    at += length;
  }
  return records;
}

// Segment `segment` of the real image: the real samples for segment 8, the others all
// `count`.
inline Bytes RealImageSegment(const Bytes& real, int segment, uint8_t count) {
  const Bytes data = segment == 8 ? Bytes(real.begin() + kRealHeader, real.end())
                                  : Bytes(kRealColumns * kRealLines, count);
  return lritgen::LritFile(0, RealRecords(real, segment), data);
}

}  // namespace lrit_test
