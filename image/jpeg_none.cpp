// Built without libjpeg: JPEG images are recognised and skipped with a reason.
#include "image/jpeg.h"

namespace lrit {

const bool JPEG_SUPPORT = false;

std::unique_ptr<LineReader> OpenJpegReader(FILE* f, const image_file&, std::string& error) {
  std::fclose(f);
  error = "JPEG support was not built";
  return nullptr;
}

}  // namespace lrit
