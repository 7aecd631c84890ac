// lrit-info: the header records of LRIT files, as text or JSON.
#include <cstdio>
#include <string>

#include "info/info.h"
#include "info/options.h"

namespace lrit {
namespace {

int Run(const info_options& options) {
  int status = 0;
  for (const std::string& path : options.files) {
    file_info info;
    if (!InspectFile(path, info)) {
      std::fprintf(stderr, "lrit-info: %s: %s\n", path.c_str(), info.error.c_str());
      status = 1;
    }
    const std::string out = options.json ? InfoJson(info) + "\n" : InfoText(info);
    std::fwrite(out.data(), 1, out.size(), stdout);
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
