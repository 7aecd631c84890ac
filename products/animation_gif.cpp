// Animated GIFs through giflib (GIF89a, with the NETSCAPE2.0 application extension that
// makes a loop play for ever).
#include <gif_lib.h>

#include <cmath>
#include <cstring>

#include "products/animation.h"

namespace lrit::products {

namespace {

// giflib's write callback: UserData is the string EncodeGif gave to EGifOpen, and returning less
// than `length` would count as a failed write.
int Append(GifFileType* gif, const GifByteType* bytes, int length) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(bytes),
                                                    static_cast<size_t>(length));
  return length;
}

Status GifFailure(int error) {
  // GifErrorString gives null for a code it does not know.
  const char* text = GifErrorString(error);
  return Status::Failed(std::string("GIF: ") + (text != nullptr ? text : "giflib failed"));
}

}  // namespace

bool GifBuilt() { return true; }

Result<std::string> EncodeGif(const std::deque<gif_frame>& frames, bool colour, double frame_seconds) {
  if (frames.empty()) return Status::Failed("GIF: no frame");
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, Append, &error);
  if (gif == nullptr) return GifFailure(error);
  const auto fail = [&gif]() {
    // The error is read before closing, as EGifCloseFile frees the handle that holds it.
    const int e = gif->Error;
    int ignored = 0;
    EGifCloseFile(gif, &ignored);
    return GifFailure(e);
  };
  const std::vector<uint8_t> palette = AnimationPalette(colour);
  GifColorType colours[256];
  for (int i = 0; i < 256; ++i) {
    colours[i] = {palette[3 * static_cast<size_t>(i)], palette[3 * static_cast<size_t>(i) + 1],
                  palette[3 * static_cast<size_t>(i) + 2]};
  }
  ColorMapObject* map = GifMakeMapObject(256, colours);
  if (map == nullptr) return fail();
  int width = 0, height = 0;
  for (const gif_frame& f : frames) {
    width = std::max(width, f.width);
    height = std::max(height, f.height);
  }
  // Set before the screen descriptor, which writes the version into the file's header.
  EGifSetGifVersion(gif, true);
  const bool screen = EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_OK;
  // EGifPutScreenDesc has made its own copy of the map.
  GifFreeMapObject(map);
  if (!screen) return fail();
  // Loop for ever: NETSCAPE2.0, sub-block 1, loop count 0.
  const GifByteType netscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  const GifByteType loop[] = {1, 0, 0};
  if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
      EGifPutExtensionBlock(gif, sizeof netscape, netscape) != GIF_OK ||
      EGifPutExtensionBlock(gif, sizeof loop, loop) != GIF_OK ||
      EGifPutExtensionTrailer(gif) != GIF_OK) {
    return fail();
  }
  GraphicsControlBlock control{};
  // Each frame stays on screen until the next is drawn over it.
  control.DisposalMode = DISPOSE_DO_NOT;
  // GIF counts delays in hundredths of a second: 0.5 becomes 50.
  control.DelayTime = static_cast<int>(std::lround(frame_seconds * 100));
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType extension[4];
  EGifGCBToExtension(&control, extension);
  for (const gif_frame& f : frames) {
    // The control extension applies to the one image after it, so it is written again for each
    // frame.
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, sizeof extension, extension) != GIF_OK ||
        EGifPutImageDesc(gif, 0, 0, f.width, f.height, false, nullptr) != GIF_OK) {
      return fail();
    }
    // EGifPutLine takes a non-const row that it may alter, so it gets a copy and the caller's
    // frame stays intact.
    std::vector<GifPixelType> row(static_cast<size_t>(f.width));
    for (int y = 0; y < f.height; ++y) {
      std::memcpy(row.data(), f.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(f.width), row.size());
      if (EGifPutLine(gif, row.data(), f.width) != GIF_OK) return fail();
    }
  }
  // Closing writes the trailer, so `out` is complete only after this; the handle is gone by then,
  // hence no fail() here.
  if (EGifCloseFile(gif, &error) != GIF_OK) return GifFailure(error);
  return out;
}

}  // namespace lrit::products
