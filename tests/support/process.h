// A program under test run as a process, with pipes on its standard input, output and
// error: for the tests that drive lrit-capture and lrit-decode as a user runs them.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lrit_test {

// A program running with pipes on its standard input, output and error.
class process {
 public:
  // `environment`: variables to set (a null value removes the variable).
  process(const std::string& program, const std::vector<std::string>& arguments,
          const std::filesystem::path& directory,
          const std::vector<std::pair<const char*, const char*>>& environment,
          const std::function<void()>& in_child = {}) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      if (chdir(directory.c_str()) != 0) _exit(126);
      for (const auto& [name, value] : environment) {
        if (value != nullptr) {
          setenv(name, value, 1);
        } else {
          unsetenv(name);
        }
      }
      if (in_child) in_child();  // limits, signal dispositions: inherited across exec
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
  }

  ~process() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {stdin_, stdout_, stderr_}) {
      if (fd >= 0) close(fd);
    }
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }
  const std::string& errors() const { return errors_; }

  void Type(const char* text) { ASSERT_GT(write(stdin_, text, strlen(text)), 0); }
  void CloseInput() {
    close(stdin_);
    stdin_ = -1;
  }
  void Signal(int sig) { kill(pid_, sig); }

  // Collects output for up to `ms` milliseconds; returns early when the process has ended.
  void Pump(int ms) {
    std::vector<pollfd> watch;
    if (stdout_ >= 0) watch.push_back({stdout_, POLLIN, 0});
    if (stderr_ >= 0) watch.push_back({stderr_, POLLIN, 0});
    if (watch.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return;
    }
    if (poll(watch.data(), watch.size(), ms) <= 0) return;
    for (const pollfd& w : watch) {
      if (w.revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(w.fd, buffer, sizeof buffer);
      int& fd = w.fd == stdout_ ? stdout_ : stderr_;
      if (got <= 0) {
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

  // Pumps until `done` holds or `seconds` pass; returns whether it held.
  template <typename Done>
  bool WaitUntil(Done done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Pump(50);
    }
    return true;
  }

  bool Running() {
    if (exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      status_ = status;
    }
    return !exited_;
  }

  // Waits for the end; returns the exit code, or -1 when killed by a signal or still running
  // after `seconds`.
  int ExitCode(int seconds) {
    WaitUntil([this] { return !Running(); }, seconds);
    while (stdout_ >= 0 || stderr_ >= 0) Pump(50);
    if (!exited_) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  bool exited_ = false;
  int status_ = 0;
  std::string output_, errors_;
};

}  // namespace lrit_test
