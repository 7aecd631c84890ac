// Built without libjpeg: JPEG images are recognised and skipped with a reason.
#include "image/jpeg.h"

namespace lrit {

const bool JPEG_SUPPORT = false;

// The stream is owned here from the call on, since OpenAt releases its own hold on it first, so it
// is closed even though nothing is read.
Result<std::unique_ptr<LineReader>> OpenJpegReader(FILE* f, const image_file&) {
  std::fclose(f);
  return Status::Failed("JPEG support was not built");
}

// Empty, but it must be defined before the destructor below, because unique_ptr can delete only a
// complete type.
struct JpegWriter::state {};
JpegWriter::JpegWriter() = default;
JpegWriter::~JpegWriter() = default;
Status JpegWriter::Open(const std::string&, uint32_t, uint32_t, bool, int) {
  return Status::Failed("JPEG support was not built (install libjpeg62-turbo-dev and rebuild)");
}
Status JpegWriter::Row(const uint8_t*) { return Status::Failed("JPEG support was not built"); }
Status JpegWriter::Close(bool) { return Status::Failed("JPEG support was not built"); }
Status JpegWriter::Place() { return Status::Failed("JPEG support was not built"); }

}  // namespace lrit
