/*
 * Keeps a running loop of pictures as palette-index frames and encodes it again as a GIF for each
 * added picture. A caller asks FrameFactor how far to reduce a picture, then hands the reduced
 * pixels to Add, which maps them through PaletteIndex, lets old frames go and calls EncodeGif
 * until the result fits max_bytes. Halving the frames doubles shrink_, which FrameFactor reads, so
 * each picture needs a fresh factor and not a remembered one.
 */
#include "products/animation.h"

#include <algorithm>
#include <cmath>

namespace lrit::products {

namespace {

constexpr int kCube = 6;
constexpr int kGreys = 40;

// A frame halved each way: each 2 x 2 block's colours averaged, then its palette index.
gif_frame Halve(const gif_frame& f, bool colour, const std::vector<uint8_t>& palette) {
  gif_frame out;
  out.width = std::max(1, (f.width + 1) / 2);
  out.height = std::max(1, (f.height + 1) / 2);
  out.pixels.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      int sum[3] = {0, 0, 0}, n = 0;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const int sx = 2 * x + dx, sy = 2 * y + dy;
          // An odd width or height leaves the last blocks short; dividing by n, not 4, keeps those
          // edges from darkening.
          if (sx >= f.width || sy >= f.height) continue;
          const uint8_t i = f.pixels[static_cast<size_t>(sy) * static_cast<size_t>(f.width) + static_cast<size_t>(sx)];
          for (int c = 0; c < 3; ++c) sum[c] += palette[3 * i + static_cast<size_t>(c)];
          ++n;
        }
      }
      out.pixels[static_cast<size_t>(y) * static_cast<size_t>(out.width) + static_cast<size_t>(x)] =
          PaletteIndex(colour, static_cast<uint8_t>(sum[0] / n), static_cast<uint8_t>(sum[1] / n),
                       static_cast<uint8_t>(sum[2] / n));
    }
  }
  return out;
}

}  // namespace

std::vector<uint8_t> AnimationPalette(bool colour) {
  std::vector<uint8_t> p(256 * 3);
  for (int i = 0; i < 256; ++i) {
    uint8_t r, g, b;
    if (!colour) {
      r = g = b = static_cast<uint8_t>(i);
    } else if (i < kCube * kCube * kCube) {
      // The inverse of PaletteIndex's cube steps: index 150 gives 150 / 36 = 4, 150 / 6 % 6 = 1
      // and 150 % 6 = 0, so the colour 204, 51, 0.
      r = static_cast<uint8_t>(i / 36 * 51);
      g = static_cast<uint8_t>(i / 6 % 6 * 51);
      b = static_cast<uint8_t>(i % 6 * 51);
    } else {
      r = g = b = static_cast<uint8_t>(std::lround((i - 216) * 255.0 / (kGreys - 1)));
    }
    p[3 * static_cast<size_t>(i)] = r;
    p[3 * static_cast<size_t>(i) + 1] = g;
    p[3 * static_cast<size_t>(i) + 2] = b;
  }
  return p;
}

uint8_t PaletteIndex(bool colour, uint8_t r, uint8_t g, uint8_t b) {
  if (!colour) return static_cast<uint8_t>((r + g + b) / 3);
  // Greys (and near-greys) to the grey ramp, which is finer than the cube's.
  if (std::max({r, g, b}) - std::min({r, g, b}) < 16) {
    // The ramp runs from 216 (black) to 216 + 39 = 255 (white), so the sum stays within a byte.
    return static_cast<uint8_t>(216 + std::lround((r + g + b) / 3.0 * (kGreys - 1) / 255));
  }
  const auto step = [](uint8_t v) { return static_cast<int>(std::lround(v / 51.0)); };
  // 200, 50, 10 rounds to steps 4, 1, 0: 144 + 6 + 0 = 150.
  return static_cast<uint8_t>(step(r) * 36 + step(g) * 6 + step(b));
}

int Animation::FrameFactor(int width, int height) const {
  const int longer = std::max({width, height, 1});
  // Rounded up, so that a side stays within max_size: with 512, 1024 pixels give 2 and 1025 give
  // 3.
  return std::max(1, (longer + settings_.max_size - 1) / settings_.max_size) * shrink_;
}

Result<std::string> Animation::Add(const std::vector<uint8_t>& rgb, int width, int height, bool colour) {
  gif_frame frame;
  frame.width = width;
  frame.height = height;
  frame.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (size_t i = 0; i < frame.pixels.size(); ++i) {
    frame.pixels[i] = PaletteIndex(colour, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
  }
  if (!frames_.empty() && (colour != colour_ || frames_.back().width != width ||
                           frames_.back().height != height)) {
    // The loop has one palette and one size; the same index means another colour in the other
    // palette.
    frames_.clear();
  }
  colour_ = colour;
  frames_.push_back(std::move(frame));
  while (frames_.size() > static_cast<size_t>(settings_.frames)) frames_.pop_front();
  const std::vector<uint8_t> palette = AnimationPalette(colour);
  // This ends because each pass either halves the frames or drops one, down to a single small
  // frame.
  while (true) {
    Result<std::string> gif = EncodeGif(frames_, colour, settings_.frame_seconds);
    if (!gif.ok()) return gif;
    if (static_cast<int64_t>(gif.value().size()) <= settings_.max_bytes) return gif;
    // Too large: smaller frames (from now on too) while they are worth looking at, then
    // fewer of them.
    if (frames_.back().width >= 64 && frames_.back().height >= 64) {
      for (gif_frame& f : frames_) f = Halve(f, colour, palette);
      shrink_ *= 2;
    } else if (frames_.size() > 1) {
      frames_.pop_front();
    } else {
      return Status::Failed("one frame of " + std::to_string(frames_.back().width) + " x " +
                            std::to_string(frames_.back().height) + " is over max_bytes (" +
                            std::to_string(settings_.max_bytes) + ")");
    }
  }
}

}  // namespace lrit::products
