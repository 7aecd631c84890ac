// Recording files (or FIFOs) named on the command line.
#pragma once

#include <cstdint>
#include <vector>

#include "decode/reader.h"

// Whether the recording at `path` can be read: it exists, is not a directory and opens.
// Prints why not and returns false otherwise; adds a regular file's size to `total_bytes`.
bool CheckRecordingFile(const char* path, uint64_t& total_bytes);

class FileRecordingReader : public RecordingReader {
 public:
  // `buffer` is shared by the readers of one run; its size is kReadBufferSize.
  FileRecordingReader(const char* path, const FormatInfo& format, std::vector<uint8_t>& buffer)
      : path_(path), format_(format), buffer_(buffer) {}

  bool ReadAll(RunCounts& counts, Progress& progress) override;

  // Large reads keep the system-call cost per frame negligible; the buffer is a whole
  // number of records of every format so that only the last read of a recording leaves a
  // remainder. 892 * 1024 bytes = 913408, about 0.9 MB.
  static constexpr size_t kReadBufferSize = 892 * 1024;

 private:
  const char* path_;
  const FormatInfo& format_;
  std::vector<uint8_t>& buffer_;
};
