#include <string>

#include "common/output_directory.h"
#include "image/image.h"
#include "run/parts.h"

namespace lrit {

namespace {

class PngImages : public ImageOutput {
 public:
  PngImages(const std::string& dir, run_message message)
      : images_(image_options{dir.c_str(), 0},
                [message = std::move(message)](bool, const std::string& line) { message(line); }) {}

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

Result<std::unique_ptr<ImageOutput>> StartImages(const std::string& dir, const run_message& message) {
  if (const Status made = CreateOutputDirectory(dir); !made.ok())
    return Status::Failed("cannot create image directory '" + dir + "': " + made.why());
  return std::unique_ptr<ImageOutput>(std::make_unique<PngImages>(dir, message));
}

}  // namespace lrit
