#include "decode/images.h"

#include <cstdio>
#include <string>

#include "common/output_directory.h"
#include "decode/program.h"
#include "image/image.h"

namespace lrit {

namespace {

void Print(bool, const std::string& line) {
  // Every line on standard error, with the decoder's other lines about its files.
  std::fprintf(stderr, "%s: %s\n", PROGRAM_NAME, line.c_str());
}

class PngImages : public ImageOutput {
 public:
  explicit PngImages(const char* dir) : images_(image_options{dir, 0}, Print) {}

  void OnFileEvent(const file_event& event) override {
    // Completed files only, read back from where they now lie under their names, as
    // lrit-image finds them. An unfinished file never comes here, and lrit-image, which
    // finds it in the folder, leaves it out as cut short: for both, a segment is a file
    // that holds all its headers announce (ImageAssembler::Add), so that the two count the
    // same segments of a partial image.
    if (event.kind != file_event_kind::done) return;
    if (images_.Add(event.path) == open_result::image) images_.WriteComplete();
  }

  bool Finish() override {
    images_.WriteAll();
    return images_.Failures() == 0;
  }

 private:
  ImageAssembler images_;
};

}  // namespace

std::unique_ptr<ImageOutput> StartImages(const char* dir) {
  if (const Status made = CreateOutputDirectory(dir); !made.ok()) {
    std::fprintf(stderr, "%s: cannot create image directory '%s': %s\n", PROGRAM_NAME, dir,
                 made.why().c_str());
    return nullptr;
  }
  return std::make_unique<PngImages>(dir);
}

}  // namespace lrit
