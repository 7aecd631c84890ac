// The channel-table fixture of the demultiplexer, file-output and generator tests: a fresh
// channel table and an empty scratch output directory per test, and helpers to feed units.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "demux/channel.h"
#include "demux/frame.h"
#include "files/files.h"
#include "tests/support/bytes.h"
#include "tests/support/files.h"
#include "devtools/lritgen/lritgen.h"

namespace lrit_test {

using lritgen::Unit;

struct FileError {
  int vc;
  std::string name;
  std::string what;
};

inline std::vector<FileError>& Errors() {
  static std::vector<FileError> errors;
  return errors;
}

inline void RecordError(int vc, const char* name, const char* what) {
  Errors().push_back({vc, name, what});
}

inline std::filesystem::path MakeScratchDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "lrit-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// Every test starts from Initialize() with output going to an empty scratch directory;
// file errors are collected instead of printed.
class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Initialize();
    dir_ = MakeScratchDir();
    output_directory = dir_.string();
    Errors().clear();
    file_error_hook = &RecordError;
  }
  void TearDown() override {
    Close_All_Files();
    file_error_hook = nullptr;
    output_directory.clear();
    std::filesystem::remove_all(dir_);
  }

  static void Feed(const Unit& u) {
    std::memcpy(&frame, u.data(), u.size());
    Process_Frame();
  }
  static void Feed(const std::vector<Unit>& units) {
    for (const Unit& u : units) Feed(u);
  }

  // Name and contents of every file in the output directory, once the packets still
  // being decoded are written and the files that ended meanwhile have their names.
  std::map<std::string, Bytes> Files() const {
    FinishPackets();
    return FilesIn(dir_);
  }

  std::filesystem::path dir_;
};

}  // namespace lrit_test
