// The sandboxed output directory of the robustness tests, with gtest checks.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/robustness/recording.h"
#include "tests/support/output_sandbox.h"

namespace robustness {

class Sandbox : public lrit_test::output_sandbox {
 public:
  Sandbox() : output_sandbox("lrit-robustness") {}

  void ExpectNothingOutside() const {
    const std::filesystem::path escape = Escape();
    EXPECT_TRUE(escape.empty()) << "written outside the output directory: " << escape;
  }

  std::map<std::string, Bytes> Files() const { return lrit_test::FilesIn(out()); }
};

}  // namespace robustness
