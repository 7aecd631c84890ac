// lrit-image: grey PNGs of the LRIT image files given, segments put together.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/output_directory.h"
#include "image/image.h"
#include "image/options.h"

namespace lrit {
namespace {

namespace fs = std::filesystem;

void Print(bool problem, const std::string& line) {
  std::fprintf(problem ? stderr : stdout, "%s\n", line.c_str());
}

// The *.lrit files of a folder, in name order (segment names sort by number).
std::vector<std::string> LritFilesIn(const fs::path& folder, std::error_code& ec) {
  std::vector<std::string> files;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".lrit" && it->is_regular_file()) files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

int Run(const image_command& command) {
  int failures = 0;
  if (!command.options.output_dir.empty()) {
    if (const Status made = CreateOutputDirectory(command.options.output_dir); !made.ok()) {
      std::fprintf(stderr, "lrit-image: cannot create %s: %s\n",
                   command.options.output_dir.c_str(), made.why().c_str());
      return 1;
    }
  }
  ImageAssembler images(command.options, Print);
  for (const std::string& path : command.paths) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      const std::vector<std::string> files = LritFilesIn(path, ec);
      if (ec) {
        std::fprintf(stderr, "%s: cannot list: %s\n", path.c_str(), ec.message().c_str());
        ++failures;
      }
      for (const std::string& f : files) images.Add(f);
    } else if (images.Add(path) == open_result::not_image) {
      std::fprintf(stderr, "%s: skipped: not an image file\n", path.c_str());
    }
  }
  images.WriteAll();
  return failures + images.Failures() > 0 ? 1 : 0;
}

}  // namespace
}  // namespace lrit

int main(int argc, char** argv) {
  const auto command = lrit::ParseImageCommand(argc, argv);
  if (command.action != lrit::cli_action::run) return lrit::EndProgram(command);
  return lrit::Run(command.options);
}
