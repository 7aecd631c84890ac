// Grey PNG files written a row at a time through libspng, each put under its name only
// once whole (common/temporary.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/status.h"
#include "common/temporary.h"

struct spng_ctx;

namespace lrit {

class PngWriter {
 public:
  PngWriter() = default;
  // A PNG not closed (a failure on the way) leaves nothing behind.
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // Starts the PNG that will be `path`, a grey picture of `depth` (8 or 16) bits (with
  // `colour`, 8-bit RGB), under a temporary name beside it. Fails when a directory, FIFO,
  // socket or device (or a link to one) is at `path`: only a regular file or a link is
  // ever replaced.
  Status Open(const std::string& path, uint32_t width, uint32_t height, int depth,
              bool colour = false);
  // The next row: `width` bytes at depth 8, 2 x `width` bytes most significant first at 16,
  // 3 x `width` bytes (red, green, blue) in colour.
  // A failed write says why (No space left on device).
  Status Row(const uint8_t* row);
  // Ends the file (after the last row) and puts it under its name: fails when it could not
  // be written whole or may not take the name, leaving nothing behind.
  // With `place` false the file stays under its temporary name until Place: a picture
  // that takes its name only together with other files.
  Status Close(bool place = true);
  Status Place() { return file_.Place(); }

 private:
  static int WriteOut(spng_ctx* ctx, void* user, void* data, size_t length);
  Status Failure(int rc) const;

  spng_ctx* ctx_ = nullptr;
  WholeFile file_;
  size_t row_bytes_ = 0;
  int write_error_ = 0;  // errno of the first write that failed
};

}  // namespace lrit
