// A build without giflib: no animations (see animation.h).
#include "products/animation.h"

namespace lrit::products {

bool GifBuilt() { return false; }

Result<std::string> EncodeGif(const std::deque<gif_frame>&, bool, double) {
  return Status::Failed("animations not built in this build (they need giflib, Debian libgif-dev)");
}

}  // namespace lrit::products
