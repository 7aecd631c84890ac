#include "decode/images.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "decode/program.h"
#include "files/files.h"
#include "files/output_directory.h"
#include "image/image.h"

namespace {

std::unique_ptr<ImageAssembler> images;

void Print(bool, const std::string& line) {
  // Every line on standard error, with the decoder's other lines about its files.
  std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
}

}  // namespace

bool StartImages(const char* dir) {
  std::string error;
  if (!CreateOutputDirectory(dir, error)) {
    std::fprintf(stderr, "%s: cannot create image directory '%s': %s\n", kProgram, dir,
                 error.c_str());
    return false;
  }
  images = std::make_unique<ImageAssembler>(image_options{dir, 0}, Print);
  return true;
}

void ImageFileDone(int, const char* name) {
  if (!images) return;
  // Read back from where the file now lies under its name, as lrit-image would find it.
  const std::filesystem::path path =
      output_directory.empty() ? std::filesystem::path(name)
                               : std::filesystem::path(output_directory) / name;
  if (images->Add(path.string()) == open_result::IMAGE) images->WriteComplete();
}

bool FinishImages() {
  if (!images) return true;
  images->WriteAll();
  return images->Failures() == 0;
}
