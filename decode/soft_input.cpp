#include "decode/soft_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "decode/program.h"
#include "decode/progress.h"

namespace lrit {

SoftInput::SoftInput(coding::line_code code, const char* record_path)
    : decoder_(code, [this](std::span<const uint8_t> vcdu, const coding::frame_quality&) {
        Frame(vcdu);
      }),
      record_path_(record_path) {}

SoftInput::~SoftInput() {
  if (record_fd_ >= 0) close(record_fd_);
}

bool SoftInput::Open(FileOutput& output) {
  if (record_path_ == nullptr) return true;
  // Not truncated before it is known not to be one of the inputs.
  record_fd_ = open(record_path_, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  struct stat st;
  if (record_fd_ < 0 || fstat(record_fd_, &st) != 0) {
    std::fprintf(stderr, "%s: --record '%s': %s\n", PROGRAM_NAME, record_path_,
                 std::strerror(errno));
    return false;
  }
  if (output.Protected(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino))) {
    std::fprintf(stderr, "%s: --record '%s' is an input of this run\n", PROGRAM_NAME,
                 record_path_);
    return false;
  }
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
    std::fprintf(stderr, "%s: --record '%s' is not a file\n", PROGRAM_NAME, record_path_);
    return false;
  }
  if (S_ISREG(st.st_mode) && ftruncate(record_fd_, 0) != 0) {
    std::fprintf(stderr, "%s: --record '%s': %s\n", PROGRAM_NAME, record_path_,
                 std::strerror(errno));
    return false;
  }
  // The files the downlink names never replace the recording being written.
  output.Protect(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
  return true;
}

void SoftInput::Symbols(FrameFeed& feed, const uint8_t* bytes, size_t size, const char* input) {
  feed_ = &feed;
  input_ = input;
  decoder_.Symbols(std::span<const int8_t>(reinterpret_cast<const int8_t*>(bytes), size));
  feed_ = nullptr;
}

void SoftInput::Flush(FrameFeed& feed, const char* input) {
  feed_ = &feed;
  input_ = input;
  decoder_.Flush();
  feed_ = nullptr;
}

void SoftInput::Frame(std::span<const uint8_t> vcdu) {
  if (record_fd_ >= 0 && !record_failed_) {
    size_t done = 0;
    while (done < vcdu.size()) {
      const ssize_t n = write(record_fd_, vcdu.data() + done, vcdu.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        PrintMessage("%s: --record '%s': %s; no more frames are recorded\n", PROGRAM_NAME,
                     record_path_, n < 0 ? std::strerror(errno) : "nothing written");
        record_failed_ = true;
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
  if (feed_ == nullptr) return;
  uint64_t bad = 0;
  feed_->Records(vcdu.data(), 1, *VCDU_FORMAT, input_, 0, bad);
}

}  // namespace lrit
