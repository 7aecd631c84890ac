#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>

#include "common/disk.h"

namespace lrit::disk {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The enrolled names. A program holds a few temporaries at a time (one per image being
// written); more than this are made, not enrolled.
constexpr int kEnrolmentSlots = 64;
enum slot_state : int { FREE = 0, FILLING = 1, ENROLLED = 2 };
struct enrolment_slot {
  // Lock-free, so that the signal handler may read it.
  std::atomic<int> state{FREE};
  char path[PATH_MAX];
};
enrolment_slot enrolled[kEnrolmentSlots];
static_assert(std::atomic<int>::is_always_lock_free);

// Removes the enrolled files, then lets the signal end the program: the handler was
// reset to the default on entry, and the signal raised again waits until it returns.
void RemoveEnrolledAndEnd(int sig) {
  const int saved = errno;
  for (enrolment_slot& s : enrolled) {
    if (s.state.load(std::memory_order_acquire) == ENROLLED) unlink(s.path);
  }
  raise(sig);
  errno = saved;
}

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kStopSignals) sigaddset(&set, sig);
  return set;
}

std::optional<int> Enrol(const std::string& path) {
  if (path.size() >= PATH_MAX) return std::nullopt;
  for (int i = 0; i < kEnrolmentSlots; ++i) {
    int expected = FREE;
    if (!enrolled[i].state.compare_exchange_strong(expected, FILLING)) continue;
    std::memcpy(enrolled[i].path, path.c_str(), path.size() + 1);
    enrolled[i].state.store(ENROLLED, std::memory_order_release);
    return i;
  }
  return std::nullopt;
}

Look Of(const struct stat& st) {
  if (S_ISREG(st.st_mode)) {
    return {Occupant::file, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
            nullptr};
  }
  if (S_ISLNK(st.st_mode)) return {Occupant::link, 0, 0, nullptr};
  const char* what = S_ISDIR(st.st_mode)                          ? "a directory"
                     : S_ISFIFO(st.st_mode)                       ? "a FIFO"
                     : S_ISSOCK(st.st_mode)                       ? "a socket"
                     : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                                  : "a special file";
  return {Occupant::other, 0, 0, what};
}

}  // namespace

Look LookAt(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    return {errno == ENOENT ? Occupant::none : Occupant::unknown, 0, 0, nullptr};
  }
  return Of(st);
}

Look LookThrough(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    const bool nowhere = errno == ENOENT || errno == ENOTDIR;
    return {nowhere ? Occupant::none : Occupant::unknown, 0, 0, nullptr};
  }
  return Of(st);
}

void Enrolment::Forget() {
  if (!slot_) return;
  enrolled[*slot_].state.store(FREE, std::memory_order_release);
  slot_.reset();
}

FILE* CreateNew(const std::string& path, int& error, Enrolment* enrolment) {
  // Stop signals wait while the file is made and enrolled, so that none finds it made
  // and not yet enrolled.
  sigset_t held = StopSignalSet(), previous;
  if (enrolment != nullptr) pthread_sigmask(SIG_BLOCK, &held, &previous);
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  error = errno;
  if (fd >= 0 && enrolment != nullptr) {
    enrolment->Forget();
    enrolment->slot_ = Enrol(path);
  }
  if (enrolment != nullptr) pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "wb");
  if (f == nullptr) {
    error = errno;
    close(fd);
    unlink(path.c_str());
    if (enrolment != nullptr) enrolment->Forget();
  }
  return f;
}

void RemoveEnrolledOnStopSignals() {
  struct sigaction action {};
  action.sa_handler = RemoveEnrolledAndEnd;
  action.sa_mask = StopSignalSet();
  action.sa_flags = SA_RESETHAND;
  for (int sig : kStopSignals) {
    // A signal the program was started with ignored (nohup) stays ignored.
    struct sigaction before {};
    if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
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

bool Sync(FILE* f, int& error) {
  if (std::fflush(f) != 0) {
    error = errno;
    return false;
  }
#ifdef __linux__
  // The data and the size, without the times that fsync would write as well.
  const int synced = fdatasync(fileno(f));
#else
  const int synced = fsync(fileno(f));
#endif
  if (synced == 0) return true;
  error = errno;
  return false;
}

bool SyncDirectory(const std::string& directory, int& error) {
  const int fd = open(directory.empty() ? "." : directory.c_str(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  // File systems that cannot sync a directory say EINVAL: nothing more can be done there.
  const bool synced = fsync(fd) == 0 || errno == EINVAL;
  error = errno;
  close(fd);
  return synced;
}

ReadOutcome ReadRegularFile(const std::string& path, size_t limit, std::vector<uint8_t>& bytes) {
  bytes.clear();
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer (POSIX
  // open(), O_NONBLOCK); for a regular file it changes nothing. O_NOCTTY: a terminal
  // named here never becomes the controlling one.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {Read::cannot_open, errno, nullptr};
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int e = errno;
    close(fd);
    return {Read::cannot_open, e, nullptr};
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return {Read::not_a_file, 0, Of(st).what};
  }
  if (static_cast<uint64_t>(st.st_size) > limit) {
    close(fd);
    return {Read::too_large, 0, nullptr};
  }
  bytes.reserve(limit + 1);
  bytes.resize(limit + 1);
  size_t have = 0;
  // Up to one byte past the limit: a file grown since fstat is still told too large.
  while (have < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      close(fd);
      std::fill(bytes.begin(), bytes.end(), 0);
      bytes.clear();
      return {Read::failed, e, nullptr};
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  close(fd);
  if (have > limit) {
    std::fill(bytes.begin(), bytes.end(), 0);
    bytes.clear();
    return {Read::too_large, 0, nullptr};
  }
  bytes.resize(have);
  return {Read::ok, 0, nullptr};
}

std::string ErrorText(int error) { return std::strerror(error); }

bool IsExists(int error) { return error == EEXIST; }

uint32_t RandomBits() {
  // Files are made on more than one thread (images beside the decoded files).
  thread_local std::mt19937 generator{std::random_device{}()};
  return static_cast<uint32_t>(generator());
}

uint64_t ProcessId() { return static_cast<uint64_t>(getpid()); }

bool ProcessEnded(uint64_t pid) {
  // 0 and values beyond a pid_t would make kill() mean a group, or another process.
  if (pid == 0 || pid > static_cast<uint64_t>(INT_MAX)) return false;
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace lrit::disk
