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
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "channel/channel.h"
#include "demux/frame.h"
#include "common/damage.h"
#include "common/names.h"
#include "files/bounds.h"
#include "files/file_output.h"
#include "files/files.h"
#include "tests/support/decompression_threads.h"
#include "tests/support/bytes.h"
#include "tests/support/files.h"
#include "devtools/lritgen/lritgen.h"

namespace lrit_test {

using lritgen::Unit;
using lrit::DamageText;
using lrit::DiskFileName;
using lrit::OutputBound;
using lrit::SafeFileName;
using lrit::WINDOWS_FILE_NAMES;
using lrit::ZERO_FILL_PER_BYTE;

struct FileError {
  int vc;
  std::string name;
  std::string what;
};

// File output's events, kept for a test's assertions.
class EventLog : public lrit::FileConsumer {
 public:
  void OnFileEvent(const lrit::file_event& e) override {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.push_back(e);
  }
  std::vector<lrit::file_event> Events() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<lrit::file_event> events_;
};

inline std::filesystem::path MakeScratchDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "lrit-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// Every test starts from Initialize() with a FileOutput of its own writing into an empty
// scratch directory; file events are collected instead of printed.
class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Initialize();
    dir_ = MakeScratchDir();
    StartOutput(dir_.string());
  }
  void TearDown() override {
    Close_All_Files();
    output_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A new FileOutput writing into `dir`, with the test's decoding threads (`threads` 0) or
  // `threads`, decrypting with `keys`; the one before ends first.
  void StartOutput(const std::string& dir, int threads = 0, lrit::KeySet keys = {}) {
    output_.reset();
    log_.Clear();
    output_ = std::make_unique<lrit::FileOutput>(lrit::output_options{
        dir, threads > 0 ? threads : TestDecodeThreads(), false, false, std::move(keys)});
    output_->AddConsumer(log_, "the test", 1 << 20);
  }

  // The files that failed, in the order file output told of them, once the packets in
  // flight are written and every event so far is delivered.
  std::vector<FileError> Errors() const {
    std::vector<FileError> errors;
    for (const lrit::file_event& e : Events())
      if (e.kind == lrit::file_event_kind::failed) errors.push_back({e.vc, e.name, e.what});
    return errors;
  }
  // The damaged files, name and damage_kind bits, in the order they ended.
  std::vector<std::pair<std::string, uint32_t>> Damaged() const {
    std::vector<std::pair<std::string, uint32_t>> damaged;
    for (const lrit::file_event& e : Events())
      if (e.kind == lrit::file_event_kind::damaged) damaged.push_back({e.name, e.damage});
    return damaged;
  }
  std::vector<lrit::file_event> Events() const {
    output_->Flush();
    return log_.Events();
  }

  void FinishPackets() const { output_->FinishPackets(); }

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
    output_->Flush();
    return FilesIn(dir_);
  }

  std::filesystem::path dir_;
  EventLog log_;
  std::unique_ptr<lrit::FileOutput> output_;
};

}  // namespace lrit_test
