/*
 * Holds one descriptor from Open until destruction and appends bytes to it. The inputs must be
 * known to `output` before Open runs, and a failed write sets failed_, which turns later writes
 * away without another message.
 */
#include "decode/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "decode/program.h"
#include "decode/progress.h"

namespace lrit {

RecordFile::~RecordFile() {
  if (fd_ >= 0) close(fd_);
}

bool RecordFile::Open(FileOutput& output) {
  // Not emptied before it is known not to be one of the inputs.
  fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  struct stat st;
  const auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "%s: %s '%s'%s\n", PROGRAM_NAME, option_, path_.c_str(), why.c_str());
    // Back to -1, so that IsOpen stays false and the destructor does not close the descriptor
    // again.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return false;
  };
  if (fd_ < 0 || fstat(fd_, &st) != 0) return fail(std::string(": ") + std::strerror(errno));
  const auto device = static_cast<uint64_t>(st.st_dev);
  const auto inode = static_cast<uint64_t>(st.st_ino);
  // Device and inode also match an input reached through a link or another path.
  if (output.Protected(device, inode)) return fail(" is an input of this run");
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) return fail(" is not a file");
  // A FIFO has no length to cut, so ftruncate would fail on it.
  if (S_ISREG(st.st_mode) && ftruncate(fd_, 0) != 0)
    return fail(std::string(": ") + std::strerror(errno));
  // The files the downlink names never replace the recording being written.
  output.Protect(device, inode);
  return true;
}

bool RecordFile::Write(const void* bytes, size_t size) {
  if (fd_ < 0 || failed_) return false;
  const auto* at = static_cast<const uint8_t*>(bytes);
  // write may take only part: if 500 of 892 bytes go out, the next pass offers the remaining 392.
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd_, at + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      PrintMessage("%s: %s '%s': %s; nothing more is recorded\n", PROGRAM_NAME, option_,
                   path_.c_str(), n < 0 ? std::strerror(errno) : "nothing written");
      failed_ = true;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace lrit
