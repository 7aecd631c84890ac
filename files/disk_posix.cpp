/*
 * Wraps POSIX calls so that a caller can create a file under one name and then move it to another.
 * Calls that can fail with a reason copy errno into `error`, which ErrorText and IsExists
 * interpret. Only the random generator keeps state between calls.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "files/disk.h"

namespace disk {

Look LookAt(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    // Other errors, such as EACCES on a parent directory, give `unknown`, so that MoveIfFree does
    // not take the name for free.
    return {errno == ENOENT ? Occupant::none : Occupant::unknown, 0, 0};
  }
  if (S_ISREG(st.st_mode)) {
    return {Occupant::file, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  }
  if (S_ISLNK(st.st_mode)) return {Occupant::link, 0, 0};
  return {Occupant::other, 0, 0};
}

FILE* CreateNew(const std::string& path, int& error) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  FILE* f = fdopen(fd, "wb");
  if (f == nullptr) {
    error = errno;
    close(fd);
    // O_EXCL made this file just now, so it is removed again; left behind, it would make the next
    // CreateNew of that name fail with EEXIST.
    unlink(path.c_str());
  }
  return f;
}

bool Replace(const std::string& from, const std::string& to, int& error) {
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  error = errno;
  return false;
}

bool MoveIfFree(const std::string& from, const std::string& to, int& error) {
  // A second name made with link() fails when the name is taken, however the race with
  // another writer goes; file systems without hard links get the look-then-rename.
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return true;
  }
  error = errno;
  if (error == EEXIST) return false;
  if (error != EPERM && error != ENOTSUP && error != EOPNOTSUPP && error != EMLINK) return false;
  // `unknown` counts as taken too: a name that cannot be looked at is reported as EEXIST rather
  // than renamed over.
  if (LookAt(to).kind != Occupant::none) {
    error = EEXIST;
    return false;
  }
  return Replace(from, to, error);
}

void Remove(const std::string& path) { unlink(path.c_str()); }

bool Unlinked(FILE* f) {
  struct stat st;
  return fstat(fileno(f), &st) == 0 && st.st_nlink == 0;
}

bool IdentityOf(const std::string& path, uint64_t& device, uint64_t& inode) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  device = static_cast<uint64_t>(st.st_dev);
  inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

std::string ErrorText(int error) { return std::strerror(error); }

bool IsExists(int error) { return error == EEXIST; }

uint32_t RandomBits() {
  static std::mt19937 generator{std::random_device{}()};
  return static_cast<uint32_t>(generator());
}

}  // namespace disk
