// A program under test run as a process, with pipes on its standard input, output and
// error (or a pseudo-terminal on its standard error): for the tests that drive
// lrit-capture and lrit-decode as a user runs them. Every wait ends on an event: output
// arriving, the process ending (a pidfd where the kernel has them) or the caller's
// condition; the seconds given to a wait only bound it when something goes wrong.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/emulator.h"

namespace lrit_test {

// Where the program's standard error goes: a pipe, or a pseudo-terminal (200 columns)
// for what a program draws only on a terminal. Either way errors() collects it; a
// terminal turns each "\n" into "\r\n".
enum class error_stream { pipe, terminal };

// A program running with pipes on its standard input, output and error.
class process {
 public:
  // `environment`: variables to set (a null value removes the variable).
  process(const std::string& program, const std::vector<std::string>& arguments,
          const std::filesystem::path& directory,
          const std::vector<std::pair<const char*, const char*>>& environment,
          const std::function<void()>& in_child = {},
          error_stream error_to = error_stream::pipe) {
    int in[2], out[2], err[2] = {-1, -1};
    if (pipe(in) != 0 || pipe(out) != 0) return;
    std::string terminal;
    if (error_to == error_stream::terminal) {
      err[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (err[0] < 0 || grantpt(err[0]) != 0 || unlockpt(err[0]) != 0) return;
      terminal = ptsname(err[0]);  // not safe to call between fork and exec
      const winsize size = {24, 200, 0, 0};
      ioctl(err[0], TIOCSWINSZ, &size);
    } else if (pipe(err) != 0) {
      return;
    }
    const std::vector<std::string> command = Command(program, arguments);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      if (terminal.empty()) {
        dup2(err[1], 2);
      } else {
        const int t = open(terminal.c_str(), O_RDWR | O_NOCTTY);
        if (t < 0) _exit(126);
        dup2(t, 2);
        close(t);
      }
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
        if (fd > 2) close(fd);
      }
      if (chdir(directory.c_str()) != 0) _exit(126);
      for (const auto& [name, value] : environment) {
        if (value != nullptr) {
          setenv(name, value, 1);
        } else {
          unsetenv(name);
        }
      }
      if (in_child) in_child();  // limits, signal dispositions: inherited across exec
      std::vector<char*> argv;
      for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (err[1] >= 0) close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
#if defined(__linux__) && defined(SYS_pidfd_open)
    // Readable once the process has ended: a wait for the end wakes on it.
    if (pid_ > 0) pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
#endif
  }

  ~process() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {stdin_, stdout_, stderr_, pidfd_}) {
      if (fd >= 0) close(fd);
    }
  }

  process(const process&) = delete;
  process& operator=(const process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }
  const std::string& errors() const { return errors_; }

  // Writes to the program's standard input. A program that has already ended fails the
  // test here, not by a SIGPIPE to the test itself.
  void Type(const char* text) {
    sigset_t broken_pipe, previous;
    sigemptyset(&broken_pipe);
    sigaddset(&broken_pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &broken_pipe, &previous);
    const ssize_t written = write(stdin_, text, strlen(text));
    const int error = errno;
    if (written < 0 && error == EPIPE) {
      const timespec now = {0, 0};
      sigtimedwait(&broken_pipe, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_EQ(written, static_cast<ssize_t>(strlen(text))) << std::strerror(error);
  }
  // Bytes typed that the program has not read (yet): after its end, 0 says that it read
  // everything typed, so it was still running when the last of it came.
  int InputUnread() const {
    int unread = -1;
    if (stdin_ < 0 || ioctl(stdin_, FIONREAD, &unread) != 0) return -1;
    return unread;
  }
  void CloseInput() {
    close(stdin_);
    stdin_ = -1;
  }
  void Signal(int sig) { kill(pid_, sig); }

  // Collects output for up to `ms` milliseconds; returns early when output arrives or
  // the process ends.
  void Pump(int ms) {
    std::vector<pollfd> watch;
    if (stdout_ >= 0) watch.push_back({stdout_, POLLIN, 0});
    if (stderr_ >= 0) watch.push_back({stderr_, POLLIN, 0});
    if (!exited_ && pidfd_ >= 0) watch.push_back({pidfd_, POLLIN, 0});
    if (watch.empty()) {
      // Nothing left to watch: an ended process whose output is all in, or, without
      // pidfds, a running one that closed both streams (its end is looked for again
      // after this pause).
      if (!exited_) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return;
    }
    if (poll(watch.data(), watch.size(), ms) <= 0) return;
    for (const pollfd& w : watch) {
      if (w.revents == 0) continue;
      if (w.fd == pidfd_) {
        Running();  // collects the exit status
        continue;
      }
      char buffer[4096];
      const ssize_t got = read(w.fd, buffer, sizeof buffer);
      int& fd = w.fd == stdout_ ? stdout_ : stderr_;
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        // End of a pipe; a terminal's master reads EIO once the program has closed it.
        close(fd);
        fd = -1;
      } else {
        (w.fd == stdout_ ? output_ : errors_).append(buffer, static_cast<size_t>(got));
      }
    }
  }

  // Pumps for the whole of `ms`, however much output arrives meanwhile: lets the program run.
  void PumpFor(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (auto now = std::chrono::steady_clock::now(); now < until;
         now = std::chrono::steady_clock::now()) {
      Pump(static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1));
    }
  }

  // Pumps until `done` holds; returns whether it held. Gives up, returning false, when
  // the process has ended and all its output is in (nothing it does can make `done` hold
  // any more), or after `seconds`, a bound for when something is wrong. `done` is looked
  // at again whenever output arrives, and at least every `look_ms` for what it watches
  // besides (files, sockets).
  template <typename Done>
  bool WaitUntil(Done done, int seconds, int look_ms = 50) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      if (done()) return true;
      if (Finished() || std::chrono::steady_clock::now() > deadline) return done();
      Pump(look_ms);
    }
  }

  bool Running() {
    if (exited_ || pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      status_ = status;
    }
    return !exited_;
  }

  // The process has ended and its output has been read to the end.
  bool Finished() { return !Running() && stdout_ < 0 && stderr_ < 0; }

  // Waits for the end; returns the exit code, or -1 when killed by a signal or still running
  // after `seconds`.
  int ExitCode(int seconds) {
    if (!WaitUntil([this] { return !Running(); }, seconds)) return -1;
    // What it wrote last; the streams end with the process unless something it started
    // holds them, hence the bound.
    WaitUntil([this] { return stdout_ < 0 && stderr_ < 0; }, seconds);
    if (!exited_) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  int pidfd_ = -1;
  bool exited_ = false;
  int status_ = 0;
  std::string output_, errors_;
};

}  // namespace lrit_test
