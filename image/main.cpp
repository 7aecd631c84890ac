// lrit-image: grey PNGs of the LRIT image files given, segments put together.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/disk.h"
#include "common/output_directory.h"
#include "common/temporary.h"
#include "image/image.h"
#include "image/options.h"

namespace lrit {
namespace {

namespace fs = std::filesystem;

// The first failed write to standard output, told once at the end.
int stdout_error = 0;

void Print(bool problem, const std::string& line) {
  FILE* to = problem ? stderr : stdout;
  if (std::fprintf(to, "%s\n", line.c_str()) < 0 && !problem && stdout_error == 0) {
    stdout_error = errno;
  }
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
  // lrit-image has no orderly stop: a signal ends it, and the PNG it was writing goes
  // with it rather than stay behind under a temporary name.
  disk::RemoveEnrolledOnStopSignals();
  int failures = 0;
  if (!command.options.output_dir.empty()) {
    if (const Status made = CreateOutputDirectory(command.options.output_dir); !made.ok()) {
      std::fprintf(stderr, "lrit-image: cannot create %s: %s\n",
                   command.options.output_dir.c_str(), made.why().c_str());
      return 1;
    }
  }
  // What a run that was killed (SIGKILL, a power cut) left half written.
  (void)RemoveOrphanedTemporaries(command.options.output_dir);
  ImageAssembler images(command.options, Print);
  int taken = 0;
  for (const std::string& path : command.paths) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      const std::vector<std::string> files = LritFilesIn(path, ec);
      if (ec) {
        std::fprintf(stderr, "%s: cannot list: %s\n", path.c_str(), ec.message().c_str());
        ++failures;
      } else if (files.empty()) {
        // Almost always the wrong folder: one that holds LRIT files holds .lrit names.
        std::fprintf(stderr, "%s: no .lrit files in this folder\n", path.c_str());
        ++failures;
      }
      for (const std::string& f : files) images.Add(f);
      taken += static_cast<int>(files.size());
    } else {
      ++taken;
      if (images.Add(path) == open_result::not_image) {
        std::fprintf(stderr, "%s: skipped: not an image file\n", path.c_str());
      }
    }
  }
  const int written = images.WriteAll();
  if (written == 0 && taken > 0 && failures + images.Failures() == 0) {
    std::fprintf(stderr, "lrit-image: no image among the %d file%s taken\n", taken,
                 taken == 1 ? "" : "s");
  }
  if (std::fflush(stdout) != 0 && stdout_error == 0) stdout_error = errno;
  if (stdout_error != 0) {
    std::fprintf(stderr, "lrit-image: standard output: %s\n", std::strerror(stdout_error));
    ++failures;
  }
  return failures + images.Failures() > 0 ? 1 : 0;
}

}  // namespace
}  // namespace lrit

int main(int argc, char** argv) {
  const auto command = lrit::ParseImageCommand(argc, argv);
  if (command.action != lrit::cli_action::run) return lrit::EndProgram(command);
  return lrit::Run(command.options);
}
