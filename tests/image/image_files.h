// LRIT image files for the image tests, made with the generator, and PNGs read back
// with libpng (an encoder other than the one under test).
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/gk2a_keys.h"
#include "devtools/lritgen/lritgen.h"

namespace lrit_test {

using lritgen::Bytes;

inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

// NOAA segment identification, header type 128, 17 bytes.
inline Bytes NoaaSegment(int image_id, int segment, int start_column, int start_line,
                         int max_segment, int max_column, int max_row) {
  Bytes body;
  for (int v : {image_id, segment, start_column, start_line, max_segment, max_column, max_row}) {
    Put16(body, static_cast<uint32_t>(v));
  }
  return lritgen::Record(128, body);
}

// Samples as the decoder stores decompressed ones: one byte up to 8 bits, two bytes
// most significant first above.
inline Bytes StoredSamples(const std::vector<uint16_t>& samples, int bits) {
  Bytes b;
  for (uint16_t s : samples) {
    if (bits > 8) b.push_back(static_cast<uint8_t>(s >> 8));
    b.push_back(static_cast<uint8_t>(s));
  }
  return b;
}

// A decompressed Rice image file as lrit-decode leaves it: image structure with
// compression 1, annotation, `extra` records, the Rice record, stored samples.
inline Bytes RiceImageFile(int bits, int columns, int lines, const std::string& annotation,
                           const std::vector<Bytes>& extra, const std::vector<uint16_t>& samples) {
  std::vector<Bytes> records = {
      lritgen::ImageStructure(static_cast<uint8_t>(bits), static_cast<uint16_t>(columns),
                              static_cast<uint16_t>(lines), 1),
      lritgen::Annotation(annotation)};
  records.insert(records.end(), extra.begin(), extra.end());
  records.push_back(lritgen::RiceCompression(49, 16, 1));
  return lritgen::LritFile(0, records, StoredSamples(samples, bits));
}

struct png_picture {
  bool ok = false;
  std::string error;
  uint32_t width = 0, height = 0;
  int depth = 0, color_type = -1;
  std::vector<uint16_t> samples;  // row by row
};

inline png_picture ReadPng(const std::filesystem::path& path) {
  png_picture p;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    p.error = "cannot open " + path.string();
    return p;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> row;
  if (setjmp(png_jmpbuf(png)) != 0) {
    p.error = "libpng could not decode " + path.string();
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return p;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  p.width = png_get_image_width(png, info);
  p.height = png_get_image_height(png, info);
  p.depth = png_get_bit_depth(png, info);
  p.color_type = png_get_color_type(png, info);
  row.resize(png_get_rowbytes(png, info));
  p.samples.reserve(static_cast<size_t>(p.width) * p.height);
  for (uint32_t y = 0; y < p.height; ++y) {
    png_read_row(png, row.data(), nullptr);
    for (uint32_t x = 0; x < p.width; ++x) {
      p.samples.push_back(p.depth == 16 ? static_cast<uint16_t>(row[2 * x] << 8 | row[2 * x + 1])
                                        : row[x]);
    }
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  p.ok = true;
  return p;
}

}  // namespace lrit_test
