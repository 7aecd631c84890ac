// --images DIR: the decoded image files as PNGs while the run goes on. Each completed file
// is read back from the output folder by the same assembler lrit-image uses; an image is
// written as soon as its segments are all in, and the rest at the end of the run with
// their missing rows black. It takes file output's events on a thread of its own, so that
// a large image never holds up reading.
#pragma once

#include <memory>

#include "common/file_event.h"

namespace lrit {

class ImageOutput : public FileConsumer {
 public:
  // At the end of the run, after every event was delivered: writes every image still
  // waiting for segments. Returns false when a file could not be read or an image not
  // written during the run.
  virtual bool Finish() = 0;
};

// Creates `dir` (with its parents) for the PNGs. Null, with a message, when it cannot be
// made or this build cannot write images.
std::unique_ptr<ImageOutput> StartImages(const char* dir);

}  // namespace lrit
