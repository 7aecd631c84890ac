// Recordings named on the command line: files, FIFOs and standard input ("-").
#pragma once

#include <cstdint>
#include <vector>

#include "decode/reader.h"
#include "decode/soft_input.h"

namespace lrit {

class FileRecordingReader : public RecordingReader {
 public:
  // `format` null: detected from the first records. `buffer` is shared by the readers of
  // one run; its size is READ_BUFFER_SIZE. `output` is told never to replace the recording.
  // `soft`: the input holds soft symbols, which go through it; null: records of frames.
  FileRecordingReader(const char* path, const format_info* format, std::vector<uint8_t>& buffer,
                      FileOutput& output, SoftInput* soft = nullptr)
      : path_(path), format_(format), buffer_(buffer), output_(output), soft_(soft) {}
  ~FileRecordingReader() override;

  // A regular file has its format detected or checked here, so that a wrong recording
  // anywhere on the command line stops the run before anything is written. The
  // descriptor opened here is the one read: a FIFO's writer never sees its reader vanish.
  bool Open(uint64_t& total_bytes) override;
  read_end ReadAll(FrameFeed& feed, Progress& progress) override;

  // Large reads keep the system-call cost per frame negligible on files; a pipe's read
  // returns what has arrived, and its whole records are decoded at once. 892 * 1024
  // bytes = 913408, about 0.9 MB, a whole number of records of every format.
  static constexpr size_t READ_BUFFER_SIZE = 892 * 1024;

 private:
  // Waits until the descriptor has bytes or its writer has gone (FIFOs only); after half a
  // second of neither, finishes what is in flight (FrameFeed::Idle; soft symbols: the
  // frame waiting for its context too) and says so with false.
  bool WaitReadable(FrameFeed& feed);
  // ReadAll for soft symbols: every byte is a symbol, whatever the reads' sizes.
  read_end ReadSoft(FrameFeed& feed, Progress& progress);

  const char* path_;
  const format_info* format_;
  std::vector<uint8_t>& buffer_;
  FileOutput& output_;
  SoftInput* soft_;
  int fd_ = -1;
  bool regular_ = false;
  bool fifo_ = false;
  bool checked_ = false;  // format detected or checked on the first records
  uint64_t size_ = 0;     // a regular file's size when opened, to tell one that shrinks
};

}  // namespace lrit
