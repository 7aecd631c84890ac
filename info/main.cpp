// lrit-info: the header records of LRIT files, as text or JSON.
#include <cstdio>
#include <string>
#include <vector>

#include "info/info.h"

namespace {

constexpr char kUsage[] =
    "usage: lrit-info [--json] FILE...\n"
    "       lrit-info --help | --version\n"
    "  Prints every header record of each LRIT file, the data length and whether the\n"
    "  file is complete; --json prints one JSON object per file, one per line.\n"
    "  Exit status: 0 every file read; 1 a file could not be read or its headers are\n"
    "  damaged (what could be read is still printed); 2 usage error.\n";

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--json") {
      json = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("lrit-info %s\n", LRIT_VERSION);
      return 0;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "lrit-info: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "lrit-info: no file given\n%s", kUsage);
    return 2;
  }
  int status = 0;
  for (const std::string& path : files) {
    lrit::file_info info;
    if (!lrit::InspectFile(path, info)) {
      std::fprintf(stderr, "lrit-info: %s: %s\n", path.c_str(), info.error.c_str());
      status = 1;
    }
    const std::string out = json ? lrit::InfoJson(info) + "\n" : lrit::InfoText(info);
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  return status;
}
