#include "decode/file_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "decode/detect.h"
#include "decode/program.h"
#include "decode/stop.h"
#include "files/files.h"

namespace lrit {

// Detection reads its records into the same buffer, with pread at start-up and by
// holding back the first reads of a pipe.
static_assert(FileRecordingReader::READ_BUFFER_SIZE >= DETECT_BYTES);

namespace {

bool IsStandardInput(const char* path) { return std::strcmp(path, "-") == 0; }

}  // namespace

FileRecordingReader::~FileRecordingReader() {
  if (fd_ > STDIN_FILENO) close(fd_);
}

bool FileRecordingReader::Open(uint64_t& total_bytes) {
  struct stat st;
  if (IsStandardInput(path_)) {
    path_ = "standard input";
    fd_ = STDIN_FILENO;
    if (fstat(fd_, &st) != 0) {
      std::fprintf(stderr, "%s: cannot read standard input: %s\n", PROGRAM_NAME,
                   std::strerror(errno));
      return false;
    }
  } else {
    if (stat(path_, &st) == 0 && S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "%s: recording '%s' is a directory\n", PROGRAM_NAME, path_);
      return false;
    }
    // Non-blocking, so that a FIFO without a writer yet does not hold the start-up.
    fd_ = open(path_, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
      std::fprintf(stderr, "%s: cannot open recording '%s': %s\n", PROGRAM_NAME, path_,
                   std::strerror(errno));
      return false;
    }
    if (!S_ISFIFO(st.st_mode)) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  }
  fifo_ = S_ISFIFO(st.st_mode);
  regular_ = S_ISREG(st.st_mode);
  // Output never replaces a recording being read, whatever name the downlink gives a file.
  output_.Protect(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
  if (!regular_) return true;

  size_ = static_cast<uint64_t>(st.st_size);
  total_bytes += size_;
#ifdef POSIX_FADV_SEQUENTIAL
  posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  // The first records of a file are judged here, before the run writes anything.
  const off_t start = lseek(fd_, 0, SEEK_CUR);
  const ssize_t got = pread(fd_, buffer_.data(), DETECT_BYTES, start < 0 ? 0 : start);
  if (got < 0) {
    std::fprintf(stderr, "%s: cannot read recording '%s': %s\n", PROGRAM_NAME, path_,
                 std::strerror(errno));
    return false;
  }
  const size_t size = static_cast<size_t>(got);
  // An empty recording is a mistake (a capture that never started, a wrong name): said
  // before anything is written, like a recording of the wrong format.
  if (size == 0) {
    std::fprintf(stderr, "%s: %s is empty: nothing decoded\n", PROGRAM_NAME, path_);
    return false;
  }
  checked_ = true;
  // Soft symbols have no records to judge: any byte is a symbol.
  if (soft_ != nullptr) return true;
  if (format_ != nullptr) return CheckFormat(buffer_.data(), size, *format_, path_);
  format_ = DetectFormat(buffer_.data(), size, size < DETECT_BYTES, path_);
  return format_ != nullptr;
}

bool FileRecordingReader::WaitReadable(FrameFeed& feed) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, 500) > 0) return true;
  // Soft symbols: the frame that waits for the symbols after it is decoded now.
  if (soft_ != nullptr) soft_->Flush(feed, path_);
  feed.Idle();
  return false;
}

read_end FileRecordingReader::ReadSoft(FrameFeed& feed, Progress& progress) {
  feed.StartInput();
  uint64_t offset = 0;
  read_end end = read_end::complete;
  bool at_end = false;
  while (!StopRequested()) {
    if (fifo_ && !WaitReadable(feed)) continue;
    const ssize_t got = read(fd_, buffer_.data(), buffer_.size());
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      PrintMessage("%s: cannot read soft symbols '%s' at byte %" PRIu64 ": %s\n", PROGRAM_NAME,
                   path_, offset, std::strerror(errno));
      end = read_end::failed;
      break;
    }
    if (got == 0) {
      at_end = true;
      break;
    }
    feed.counts.bytes += static_cast<uint64_t>(got);
    soft_->Symbols(feed, buffer_.data(), static_cast<size_t>(got), path_);
    offset += static_cast<uint64_t>(got);
    if (fifo_) feed.WriteFinished();
    progress.Update(feed.counts.bytes, feed.counts.frames);
  }
  soft_->Flush(feed, path_);
  if (at_end && offset == 0) {
    PrintMessage("%s: %s is empty: nothing decoded\n", PROGRAM_NAME, path_);
    return read_end::unusable;
  }
  if (regular_ && at_end && offset < size_ && end == read_end::complete) {
    PrintMessage("%s: recording '%s' shrank while it was read: %" PRIu64 " of %" PRIu64
                 " bytes\n",
                 PROGRAM_NAME, path_, offset, size_);
    end = read_end::failed;
  }
  return end;
}

read_end FileRecordingReader::ReadAll(FrameFeed& feed, Progress& progress) {
  if (soft_ != nullptr) return ReadSoft(feed, progress);
  const format_info* format = format_;
  uint64_t offset = 0;  // offset in the recording of buffer_[0]
  size_t held = 0;      // bytes in buffer_
  uint64_t bad_here = 0;
  bool at_end = false;
  read_end end = read_end::complete;
  // A pipe read with a format given is decoded as it arrives; its first records are kept
  // here to be judged once there are enough of them.
  std::vector<uint8_t> prefix;
  bool checked = checked_;
  feed.StartInput();

  auto decode_whole_records = [&] {
    const size_t whole = held - held % format->record_size;
    feed.Records(buffer_.data(), whole / format->record_size, *format, path_, offset, bad_here);
    std::memmove(buffer_.data(), buffer_.data() + whole, held - whole);
    offset += whole;
    held -= whole;
    // A pipe is a live link: what the workers have finished is written as it comes.
    if (fifo_) feed.WriteFinished();
    progress.Update(feed.counts.bytes, feed.counts.frames);
  };
  auto check_prefix = [&] {
    checked = true;
    return CheckFormat(prefix.data(), prefix.size(), *format, path_);
  };

  while (!StopRequested()) {
    if (fifo_ && !WaitReadable(feed)) continue;
    const ssize_t got = read(fd_, buffer_.data() + held, buffer_.size() - held);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      PrintMessage("%s: cannot read recording '%s' at byte %" PRIu64 ": %s\n", PROGRAM_NAME,
                   path_, offset + held, std::strerror(errno));
      end = read_end::failed;
      break;
    }
    if (got == 0) {
      at_end = true;
      break;
    }
    held += static_cast<size_t>(got);
    feed.counts.bytes += static_cast<uint64_t>(got);

    if (format == nullptr) {
      // Detection needs its records before anything is decoded; they stay in the buffer.
      if (held < DETECT_BYTES) continue;
      format = DetectFormat(buffer_.data(), held, false, path_);
      if (format == nullptr) return read_end::unusable;
      checked = true;
    } else if (!checked) {
      const size_t want = DETECT_RECORDS * format->record_size;
      const size_t take = std::min(static_cast<size_t>(got), want - prefix.size());
      const uint8_t* fresh = buffer_.data() + held - static_cast<size_t>(got);
      prefix.insert(prefix.end(), fresh, fresh + take);
      if (prefix.size() == want && !check_prefix()) return read_end::unusable;
    }
    decode_whole_records();
  }

  // An input that ended without a byte (/dev/null, an empty pipe) has nothing to decode,
  // like an empty file.
  if (at_end && offset == 0 && held == 0) {
    PrintMessage("%s: %s is empty: nothing decoded\n", PROGRAM_NAME, path_);
    return read_end::unusable;
  }
  // What was read before the end, a read error or a stop signal is decoded in full.
  if (format == nullptr && held > 0) {
    format = DetectFormat(buffer_.data(), held, at_end, path_);
    if (format == nullptr) return read_end::unusable;
  } else if (format != nullptr && !checked && !prefix.empty() && !check_prefix()) {
    return read_end::unusable;
  }
  if (format != nullptr) {
    decode_whole_records();
    if (at_end && held > 0) {
      PrintMessage("%s: %s ends with a partial frame of %zu bytes (a frame is %zu bytes); "
                   "ignored\n",
                   PROGRAM_NAME, path_, held, format->record_size);
      ++feed.counts.partial_records;
    }
  }
  // Read from its start to its end, a regular file yields at least the bytes it held when
  // opened; fewer means it was cut while being read.
  if (regular_ && at_end && offset + held < size_ && end == read_end::complete) {
    PrintMessage("%s: recording '%s' shrank while it was read: %" PRIu64 " of %" PRIu64
                 " bytes\n",
                 PROGRAM_NAME, path_, offset + held, size_);
    end = read_end::failed;
  }
  if (bad_here > 1)
    PrintMessage("%s: %s: %" PRIu64 " frames without the sync marker skipped in all\n",
                 PROGRAM_NAME, path_, bad_here);
  feed.counts.bad_markers += bad_here;
  return end;
}

}  // namespace lrit
