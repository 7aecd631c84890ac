// Grey PNG files written a row at a time through libspng.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/status.h"

struct spng_ctx;

namespace lrit {

class PngWriter {
 public:
  PngWriter() = default;
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // Creates `path` for a grey picture of `depth` (8 or 16) bits.
  Status Open(const std::string& path, uint32_t width, uint32_t height, int depth);
  // The next row: `width` bytes at depth 8, 2 x `width` bytes most significant first at 16.
  Status Row(const uint8_t* row);
  // Ends the file (after the last row): fails when it could not be written whole.
  Status Close();

 private:
  spng_ctx* ctx_ = nullptr;
  FILE* file_ = nullptr;
  size_t row_bytes_ = 0;
};

}  // namespace lrit
