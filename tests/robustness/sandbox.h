// A scratch output directory at the bottom of nested directories, and the check that a
// run created nothing but regular files inside it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/robustness/recording.h"

namespace robustness {

class Sandbox {
 public:
  Sandbox() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "lrit-robustness-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    std::filesystem::create_directories(out());
  }
  ~Sandbox() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Where a test keeps its recordings: beside the sandboxed tree, never inside it.
  std::filesystem::path input() const {
    std::filesystem::create_directories(root_ / "input");
    return root_ / "input";
  }
  std::filesystem::path work() const { return root_ / "a" / "b"; }
  std::filesystem::path out() const { return root_ / "a" / "b" / "out"; }

  // Every level holds only the one below it (and the root the input folder), and the
  // output directory only regular files.
  void ExpectNothingOutside() const {
    const std::filesystem::path levels[] = {root_, root_ / "a", work(), out()};
    for (size_t i = 0; i + 1 < std::size(levels); ++i) {
      for (const auto& e : std::filesystem::directory_iterator(levels[i])) {
        if (e.path() == levels[i + 1] || (i == 0 && e.path() == root_ / "input")) continue;
        ADD_FAILURE() << "written outside the output directory: " << e.path();
      }
    }
    for (const auto& e : std::filesystem::directory_iterator(out())) {
      EXPECT_TRUE(e.is_regular_file() && !e.is_symlink()) << "not a plain file: " << e.path();
    }
  }

  std::map<std::string, Bytes> Files() const {
    std::map<std::string, Bytes> files;
    for (const auto& e : std::filesystem::directory_iterator(out()))
      if (e.is_regular_file()) files[e.path().filename().string()] = ReadBytes(e.path());
    return files;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace robustness
