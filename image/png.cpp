#include "image/png.h"

#include <cerrno>
#include <cstring>

#include <spng.h>

namespace lrit {

namespace {

// Satellite images are large and viewed soon after they arrive: zlib's fastest level
// gives files about a tenth larger than its default at several times the speed.
constexpr int kCompressionLevel = 1;

}  // namespace

PngWriter::~PngWriter() {
  if (ctx_ != nullptr) spng_ctx_free(ctx_);
  if (file_ != nullptr) std::fclose(file_);
}

Status PngWriter::Open(const std::string& path, uint32_t width, uint32_t height, int depth) {
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    return Status::Failed(std::string("cannot create: ") + std::strerror(errno));
  }
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
  ctx_ = spng_ctx_new(SPNG_CTX_ENCODER);
  if (ctx_ == nullptr) return Status::Failed("cannot start the PNG encoder");
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = static_cast<uint8_t>(depth);
  ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
  row_bytes_ = static_cast<size_t>(width) * (depth == 16 ? 2 : 1);
  int rc = spng_set_png_file(ctx_, file_);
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
  if (rc != 0) return Status::Failed(std::string("PNG: ") + spng_strerror(rc));
  return Status();
}

Status PngWriter::Row(const uint8_t* row) {
  const int rc = spng_encode_row(ctx_, row, row_bytes_);
  if (rc != 0 && rc != SPNG_EOI) return Status::Failed(std::string("PNG: ") + spng_strerror(rc));
  return Status();
}

Status PngWriter::Close() {
  spng_ctx_free(ctx_);
  ctx_ = nullptr;
  const bool written = std::ferror(file_) == 0;
  const int err = errno;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!written || !closed) {
    return Status::Failed(std::string("write failed: ") + std::strerror(written ? errno : err));
  }
  return Status();
}

}  // namespace lrit
