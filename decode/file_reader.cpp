#include "decode/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "decode/program.h"

bool CheckRecordingFile(const char* path, uint64_t& total_bytes) {
  struct stat st;
  if (stat(path, &st) != 0) {
    std::fprintf(stderr, "%s: cannot open recording '%s': %s\n", kProgram, path,
                 std::strerror(errno));
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "%s: recording '%s' is a directory\n", kProgram, path);
    return false;
  }
  const int fd = open(path, O_RDONLY | O_NONBLOCK);  // a FIFO must not block here
  if (fd < 0) {
    std::fprintf(stderr, "%s: cannot open recording '%s': %s\n", kProgram, path,
                 std::strerror(errno));
    return false;
  }
  close(fd);
  if (S_ISREG(st.st_mode)) total_bytes += static_cast<uint64_t>(st.st_size);
  return true;
}

bool FileRecordingReader::ReadAll(RunCounts& counts, Progress& progress) {
  const int fd = open(path_, O_RDONLY);
  if (fd < 0) {
    std::fprintf(stderr, "%s: cannot open recording '%s': %s\n", kProgram, path_,
                 std::strerror(errno));
    return false;
  }
#ifdef POSIX_FADV_SEQUENTIAL
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  const size_t record_size = format_.record_size;
  uint64_t offset = 0;      // offset in the recording of buffer_[0]
  size_t held = 0;          // bytes in buffer_
  uint64_t bad_here = 0;
  bool ok = true;

  for (;;) {
    const ssize_t got = read(fd, buffer_.data() + held, buffer_.size() - held);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "%s: cannot read recording '%s' at byte %" PRIu64 ": %s\n", kProgram,
                   path_, offset + held, std::strerror(errno));
      ok = false;
      break;
    }
    if (got == 0) break;
    held += static_cast<size_t>(got);
    counts.bytes += static_cast<uint64_t>(got);
    // Fill the buffer before decoding, so that pipes and short reads still give
    // whole records.
    if (held < buffer_.size()) continue;

    const size_t whole = held - held % record_size;
    FeedRecords(buffer_.data(), whole / record_size, format_, path_, offset, bad_here, counts);
    std::memmove(buffer_.data(), buffer_.data() + whole, held - whole);
    offset += whole;
    held -= whole;
    progress.Update(counts.bytes, counts.frames);
  }

  // The last, partly filled buffer.
  if (ok) {
    const size_t whole = held - held % record_size;
    FeedRecords(buffer_.data(), whole / record_size, format_, path_, offset, bad_here, counts);
    if (held > whole) {
      std::fprintf(stderr,
                   "%s: %s ends with a partial frame of %zu bytes (a frame is %zu bytes); "
                   "ignored\n",
                   kProgram, path_, held - whole, record_size);
      ++counts.partial_records;
    }
  }
  if (bad_here > 1)
    std::fprintf(stderr, "%s: %s: %" PRIu64 " frames without the sync marker skipped in all\n",
                 kProgram, path_, bad_here);
  counts.bad_markers += bad_here;
  close(fd);
  return ok;
}
