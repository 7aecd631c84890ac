#include "image/png.h"

#include <cerrno>

#include <spng.h>

namespace lrit {

namespace {

// Satellite images are large and viewed soon after they arrive: zlib's fastest level
// gives files about a tenth larger than its default at several times the speed.
constexpr int kCompressionLevel = 1;
constexpr size_t kStreamBuffer = 1 << 16;

}  // namespace

PngWriter::~PngWriter() {
  if (ctx_ != nullptr) spng_ctx_free(ctx_);
}

// libspng's output goes through here rather than to the stream itself, so that a failed
// write keeps its cause, which libspng would report only as a stream error.
int PngWriter::WriteOut(spng_ctx*, void* user, void* data, size_t length) {
  auto* self = static_cast<PngWriter*>(user);
  if (std::fwrite(data, 1, length, self->file_.stream()) == length) return 0;
  if (self->write_error_ == 0) self->write_error_ = errno != 0 ? errno : EIO;
  return SPNG_IO_ERROR;
}

Status PngWriter::Failure(int rc) const {
  if (write_error_ != 0) return Status::Failed("cannot write: " + disk::ErrorText(write_error_));
  return Status::Failed(std::string("PNG: ") + spng_strerror(rc));
}

Status PngWriter::Open(const std::string& path, uint32_t width, uint32_t height, int depth,
                       bool colour) {
  // Looked at first, so that a picture that could never take its name is not encoded.
  if (const Status may = MayTake(path); !may.ok()) {
    return Status::Failed("cannot rename into place: " + may.why());
  }
  if (const Status created = file_.Create(path); !created.ok()) return created;
  std::setvbuf(file_.stream(), nullptr, _IOFBF, kStreamBuffer);
  ctx_ = spng_ctx_new(SPNG_CTX_ENCODER);
  if (ctx_ == nullptr) return Status::Failed("cannot start the PNG encoder");
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = static_cast<uint8_t>(colour ? 8 : depth);
  ihdr.color_type = colour ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_GRAYSCALE;
  row_bytes_ = static_cast<size_t>(width) * (colour ? 3 : depth == 16 ? 2 : 1);
  int rc = spng_set_png_stream(ctx_, WriteOut, this);
  if (rc == 0) rc = spng_set_ihdr(ctx_, &ihdr);
  if (rc == 0) rc = spng_set_option(ctx_, SPNG_IMG_COMPRESSION_LEVEL, kCompressionLevel);
  // The Up filter alone suits smooth imagery and costs one pass per row, where the
  // adaptive choice tries all five filters on every row.
  if (rc == 0) rc = spng_set_option(ctx_, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP);
  // Rows are handed over most significant byte first, as the PNG stores them.
  if (rc == 0) {
    rc = spng_encode_image(ctx_, nullptr, 0, SPNG_FMT_RAW,
                           SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  }
  if (rc != 0) return Failure(rc);
  return Status();
}

Status PngWriter::Row(const uint8_t* row) {
  const int rc = spng_encode_row(ctx_, row, row_bytes_);
  if (rc != 0 && rc != SPNG_EOI) return Failure(rc);
  return Status();
}

Status PngWriter::Close(bool place) {
  spng_ctx_free(ctx_);
  ctx_ = nullptr;
  if (write_error_ != 0) {
    file_.Discard();
    return Failure(0);
  }
  return place ? file_.Finish(false) : file_.Close(false);
}

}  // namespace lrit
