// A loop of a handler's last pictures (animation_settings): each picture as it is written
// becomes a frame, the oldest beyond `frames` is let go, and the whole loop is encoded
// again as an animated GIF. GIF rather than animated PNG: libspng, the PNG library here,
// writes no APNG chunks, and giflib (Debian libgif-dev) writes and reads animated GIFs
// through a small public API; 256 colours a frame are plenty for a loop seen on a web
// page, and every browser and viewer plays it.
//
// Frames are kept as palette indices (one byte a pixel) at most max_size pixels on their
// longer side: the loop holds frames x max_size^2 bytes at most (a 12-frame loop of 512
// pixels, 3 MB). A loop over max_bytes is made again with its frames halved in size, and
// past that with its oldest frames let go, until it fits.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/status.h"
#include "products/config.h"

namespace lrit::products {

// One frame: `width` x `height` palette indices.
struct gif_frame {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

// The palette every frame uses: 256 greys, or for colour pictures a 6 x 6 x 6 colour cube
// (indices 0-215) and 40 greys (216-255).
std::vector<uint8_t> AnimationPalette(bool colour);  // 256 x red, green, blue
uint8_t PaletteIndex(bool colour, uint8_t r, uint8_t g, uint8_t b);

// The frames as an animated GIF that loops for ever, each shown `frame_seconds`. Fails
// when the build has no GIF writer (giflib), or giflib fails.
Result<std::string> EncodeGif(const std::deque<gif_frame>& frames, bool colour, double frame_seconds);
// Whether this build writes GIFs.
bool GifBuilt();

class Animation {
 public:
  explicit Animation(animation_settings settings) : settings_(std::move(settings)) {}

  // How many of a w x h picture's pixels, each way, one frame pixel stands for: frames
  // are at most max_size on their longer side (less once shrunk to fit max_bytes).
  int FrameFactor(int width, int height) const;
  // A new picture's frame (`rgb`: frame_width x frame_height pixels of red, green, blue;
  // `colour` false: grey pictures, r = g = b). Returns the loop's GIF, within max_bytes.
  // A frame of another size or kind than those before starts the loop again.
  Result<std::string> Add(const std::vector<uint8_t>& rgb, int width, int height, bool colour);
  size_t frames() const { return frames_.size(); }

 private:
  animation_settings settings_;
  std::deque<gif_frame> frames_;
  bool colour_ = false;
  int shrink_ = 1;  // frames are at 1 / shrink_ of their first size, to fit max_bytes
};

}  // namespace lrit::products
