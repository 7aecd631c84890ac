// A file the run records into as it goes (--record's frames, --record-iq's samples):
// opened after the inputs, never one of them, and written whole or not at all from the
// first failure on, which is told once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "files/file_output.h"

namespace lrit {

class RecordFile {
 public:
  // `option` names it in messages ("--record").
  RecordFile(const char* option, std::string path) : option_(option), path_(std::move(path)) {}
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Opens (and empties) the file, which must not be an input of the run (`output` knows
  // them) and is then protected from the files the run writes; false with a message.
  bool Open(FileOutput& output);
  // Appends `size` bytes; false (told once) from the first failure on.
  bool Write(const void* bytes, size_t size);
  bool IsOpen() const { return fd_ >= 0; }
  bool Failed() const { return failed_; }
  const std::string& path() const { return path_; }

 private:
  const char* option_;
  std::string path_;
  int fd_ = -1;
  bool failed_ = false;
};

}  // namespace lrit
