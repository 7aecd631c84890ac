// fuzz-config: the products' settings file (TOML, read by toml++) through LoadConfig, as
// `--products-config FILE` reads it: the input is written to a scratch file, read over
// the defaults, and must either fail with a reason, leaving the settings untouched, or
// give settings that ConfigText writes out and LoadConfig reads back to the same values.
//   fuzz-config -max_len=4096 fuzz/config/corpus
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "products/config.h"

namespace {

std::string scratch;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz-config: %s\n", what);
  std::abort();
}

bool Write(const std::string& path, const char* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch = (std::filesystem::temp_directory_path() /
             ("fuzz-config-" + std::to_string(getpid()) + ".toml"))
                .string();
  std::atexit([] { std::filesystem::remove(scratch); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!Write(scratch, reinterpret_cast<const char*>(data), size)) Fail("cannot write the scratch file");
  const lrit::products::products_config defaults;
  lrit::products::products_config config;
  const lrit::Status loaded = lrit::products::LoadConfig(scratch, config);
  if (!loaded.ok()) {
    if (loaded.why().empty()) Fail("a failure without a reason");
    if (!(config == defaults)) Fail("a file that failed changed the settings");
    return 0;
  }
  const std::string text = lrit::products::ConfigText(config);
  if (!Write(scratch, text.data(), text.size())) Fail("cannot write the scratch file");
  lrit::products::products_config again;
  const lrit::Status reread = lrit::products::LoadConfig(scratch, again);
  if (!reread.ok()) {
    std::fprintf(stderr, "%s\n", reread.why().c_str());
    Fail("ConfigText wrote settings LoadConfig refuses");
  }
  if (!(again == config)) Fail("ConfigText and LoadConfig disagree");
  return 0;
}
