// JPEG image files (GK-2A sends its lossy images as JPEG streams): a line reader over
// libjpeg, or, in a build without it, none.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "image/image.h"

namespace lrit {

// A reader of the JPEG stream at the current position of `f`, which it takes over
// (closed in every case). Fails when the stream's header cannot be read or its size is not
// the image structure's.
Result<std::unique_ptr<LineReader>> OpenJpegReader(FILE* f, const image_file& file);

}  // namespace lrit
