// lrit-info: the header records of LRIT files, as text or JSON.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "info/info.h"
#include "info/options.h"

namespace lrit {
namespace {

int Run(const info_options& options) {
  int status = 0;
  int out_error = 0;  // the first failed write to standard output
  for (const std::string& path : options.files) {
    file_info info;
    if (!InspectFile(path, info)) {
      std::fprintf(stderr, "lrit-info: %s: %s\n", path.c_str(), info.error.c_str());
      status = 1;
    }
    if (options.keys && info.headers.encrypted)
      info.key_known = options.keys->Find(info.headers.key_number) != nullptr;
    const std::string out = options.json ? InfoJson(info) + "\n" : InfoText(info);
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) {
      out_error = errno != 0 ? errno : EIO;
      break;
    }
  }
  // A report that did not reach its reader (a full disk, a closed pipe) is a failure: a
  // script must not take a missing or cut report for the whole one.
  if (out_error == 0 && std::fflush(stdout) != 0) out_error = errno != 0 ? errno : EIO;
  if (out_error == 0 && std::ferror(stdout) != 0) out_error = EIO;
  if (out_error != 0) {
    std::fprintf(stderr, "lrit-info: standard output: %s\n", std::strerror(out_error));
    return 1;
  }
  return status;
}

}  // namespace
}  // namespace lrit

int main(int argc, char** argv) {
  const auto command = lrit::ParseInfoOptions(argc, argv);
  if (command.action != lrit::cli_action::run) return lrit::EndProgram(command);
  return lrit::Run(command.options);
}
