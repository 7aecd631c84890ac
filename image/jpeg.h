// JPEG image files (GK-2A sends its lossy images as JPEG streams): a line reader over
// libjpeg, and a writer of JPEG pictures (products in JPEG), or, in a build without it,
// neither.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "image/image.h"

namespace lrit {

// A reader of the JPEG stream at the current position of `f`, which it takes over
// (closed in every case). Fails when the stream's header cannot be read or its size is not
// the image structure's.
Result<std::unique_ptr<LineReader>> OpenJpegReader(FILE* f, const image_file& file);

// A JPEG picture written a row at a time, put under its name only once whole
// (common/temporary.h), as PngWriter writes a PNG.
class JpegWriter {
 public:
  JpegWriter();
  // A picture not closed (a failure on the way) leaves nothing behind.
  ~JpegWriter();
  JpegWriter(const JpegWriter&) = delete;
  JpegWriter& operator=(const JpegWriter&) = delete;

  // Starts the JPEG that will be `path`: 8-bit grey, or with `colour` RGB, at `quality`
  // (1-100). Fails as PngWriter::Open does, and in a build without libjpeg.
  Status Open(const std::string& path, uint32_t width, uint32_t height, bool colour, int quality);
  // The next row: `width` bytes, 3 x `width` in colour (red, green, blue).
  Status Row(const uint8_t* row);
  // Ends the file after the last row and puts it under its name; with `place` false it
  // stays under its temporary name until Place (as PngWriter's).
  Status Close(bool place = true);
  Status Place();

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace lrit
