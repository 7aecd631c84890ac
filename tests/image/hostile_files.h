// JPEGs made with libjpeg, and image files whose few header bytes announce far more than
// their data holds, for the image tests that bound the work by the data given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>  // after the C headers it needs

#include "devtools/lritgen/lritgen.h"
#include "tests/image/image_files.h"

namespace lrit_test {

// A grey JPEG of `grey` (row by row) made by libjpeg, Huffman-coded as GK-2A's are.
inline Bytes Jpeg(const std::vector<uint8_t>& grey, int width, int height, int quality = 100) {
  jpeg_compress_struct info{};
  jpeg_error_mgr err{};
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(grey.data() + info.next_scanline * static_cast<size_t>(width));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  Bytes jpeg(out, out + size);
  jpeg_destroy_compress(&info);
  std::free(out);
  return jpeg;
}

// A picture with detail everywhere, so that every part of its JPEG carries data.
inline std::vector<uint8_t> Texture(int width, int height) {
  std::vector<uint8_t> grey;
  uint32_t x = 12345;
  for (int i = 0; i < width * height; ++i) {
    x = x * 1103515245 + 12345;
    grey.push_back(static_cast<uint8_t>((i % width) / 2 + (i / width) / 3 + (x >> 27)));
  }
  return grey;
}

// `jpeg` with the size in its start-of-frame marker changed to `width` x `height`.
inline Bytes WithFrameSize(Bytes jpeg, int width, int height) {
  for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<uint8_t>(height);
      jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<uint8_t>(width);
      break;
    }
  }
  return jpeg;
}

// Three hostile files of a few bytes that once cost seconds to hours of work each:
// an 86-byte file whose NOAA segment record (the one segment of its image) announces a
// picture of 65535 x 65535 for its 16 samples;
inline Bytes NoaaPictureBomb() {
  return lritgen::LritFile(0,
                           {lritgen::ImageStructure(8, 16, 1, 0), lritgen::Annotation("HOSTILE_NOAA_SEGMENT.lrit"),
                            NoaaSegment(1, 0, 0, 0, 1, 65535, 65535)},
                           Bytes(16, 0x80));
}

// a JPEG image of 65500 x 65500 (image structure and JPEG frame agree) in 338 bytes;
inline Bytes JpegBomb() {
  Bytes jpeg = WithFrameSize(Jpeg(Texture(8, 8), 8, 8), 65500, 65500);
  jpeg.resize(338, 0);
  return lritgen::LritFile(0, {lritgen::ImageStructure(8, 65500, 65500, 2), lritgen::Annotation("JPEG_BOMB.lrit")},
                           jpeg);
}

// a 148-byte file whose GK-2A segment record makes it segment 1 of 255, each of 65535
// lines of 65535 columns.
inline Bytes Gk2aSegmentBomb() {
  return lritgen::LritFile(0,
                           {lritgen::ImageStructure(8, 65535, 65535, 0),
                            lritgen::Annotation("IMG_FD_001_IR105_20190722_075006_01.lrit"), Gk2aSegment(1, 255, 1)},
                           Bytes(73, 0x55));
}

}  // namespace lrit_test
