// A picture file in the format the settings ask for (PNG or JPEG), written row by row under
// a temporary name and placed whole: the default products' and the handlers' pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/status.h"
#include "image/jpeg.h"
#include "image/png.h"

namespace lrit::products {

class Picture {
 public:
  Status Open(const std::string& path, size_t width, int height, bool colour, bool jpeg,
              int quality) {
    const auto w = static_cast<uint32_t>(width);
    const auto h = static_cast<uint32_t>(height);
    if (jpeg) {
      jpeg_ = std::make_unique<JpegWriter>();
      return jpeg_->Open(path, w, h, colour, quality);
    }
    png_ = std::make_unique<PngWriter>();
    return png_->Open(path, w, h, 8, colour);
  }
  Status Row(const uint8_t* row) { return jpeg_ ? jpeg_->Row(row) : png_->Row(row); }
  // With `place` false, still under its temporary name until Place.
  Status Close(bool place) { return jpeg_ ? jpeg_->Close(place) : png_->Close(place); }
  Status Place() { return jpeg_ ? jpeg_->Place() : png_->Place(); }

 private:
  std::unique_ptr<PngWriter> png_;
  std::unique_ptr<JpegWriter> jpeg_;
};

}  // namespace lrit::products
