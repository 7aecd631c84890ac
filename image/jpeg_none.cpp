// Built without libjpeg: JPEG images are recognised and skipped with a reason.
#include "image/jpeg.h"

namespace lrit {

const bool JPEG_SUPPORT = false;

Result<std::unique_ptr<LineReader>> OpenJpegReader(FILE* f, const image_file&) {
  std::fclose(f);
  return Status::Failed("JPEG support was not built");
}

}  // namespace lrit
