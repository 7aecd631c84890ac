// For fuzz targets that write files: the output directory lies at the bottom of a
// sandbox of nested directories, and after every input each level must still hold
// nothing but the next one, the output directory nothing but regular files, and the
// working directory (where libFuzzer keeps its corpus, so it is not changed) what it
// held at the start. Any escape aborts the run, so the fuzzer reports it as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "files/file_output.h"
#include "files/files.h"
#include "tests/support/gk2a_keys.h"
#include "tests/support/output_sandbox.h"

namespace fuzz_output {

inline lrit_test::output_sandbox* sandbox = nullptr;
inline std::set<std::filesystem::path> working_dir_entries;
inline std::unique_ptr<lrit::FileOutput> output;

[[noreturn]] inline void Escape(const std::filesystem::path& where) {
  std::fprintf(stderr, "output escaped its directory: %s\n", where.c_str());
  std::abort();
}

// Makes the sandbox.
inline void Start(const std::string& name) {
  sandbox = new lrit_test::output_sandbox(name);
  working_dir_entries = lrit_test::Entries(std::filesystem::current_path());
  std::atexit([] {
    output.reset();
    delete sandbox;
  });
}

// The keys every run decrypts with: the test key for GK-2A's index 112 (the seeds' files
// are encrypted with it) and for index 1, so that decryption runs on any file whose key
// header the fuzzer makes name either.
inline lrit::KeySet FuzzKeys() {
  lrit::Result<lrit::KeySet> keys = lrit::ParseKeyFile(
      lritgen::KeyList({{lrit_test::kTestIndex, lrit_test::kTestKey}, {1, lrit_test::kOtherTestKey}}),
      std::nullopt);
  if (!keys.ok()) {
    std::fprintf(stderr, "fuzz keys: %s\n", keys.why().c_str());
    std::abort();
  }
  return std::move(keys.value());
}

// A file output of its own for every input, writing into the sandbox: each input is a run
// of its own.
inline void NewRun() {
  output.reset();
  output = std::make_unique<lrit::FileOutput>(
      lrit::output_options{sandbox->out().string(), 1, false, false, FuzzKeys()});
}

// Checks that nothing escaped, then empties the output directory for the next input.
inline void CheckAndEmpty() {
  if (const std::filesystem::path escape = sandbox->Escape(); !escape.empty()) Escape(escape);
  if (lrit_test::Entries(std::filesystem::current_path()) != working_dir_entries) {
    Escape(std::filesystem::current_path());
  }
  for (const auto& e : std::filesystem::directory_iterator(sandbox->out())) {
    std::filesystem::remove(e.path());
  }
}

}  // namespace fuzz_output
