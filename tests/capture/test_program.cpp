// lrit-capture as a process: with the simulated receiver on the bundled sample it rebuilds
// exactly the files lrit-decode rebuilds from the same recording; with no receiver at all it
// reports the listing, fails to synchronise and ends after one character.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A program running with pipes on its standard input, output and error.
class process {
 public:
  // `environment`: variables to set (a null value removes the variable).
  process(const std::string& program, const std::vector<std::string>& arguments,
          const fs::path& directory,
          const std::vector<std::pair<const char*, const char*>>& environment) {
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
  const std::string& output() const { return output_; }
  const std::string& errors() const { return errors_; }

  void Type(const char* text) { ASSERT_GT(write(stdin_, text, strlen(text)), 0); }
  void Close_Input() {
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

  // Pumps until `done` holds or `seconds` pass; returns whether it held.
  template <typename Done>
  bool Wait_Until(Done done, int seconds) {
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
  int Exit_Code(int seconds) {
    Wait_Until([this] { return !Running(); }, seconds);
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

std::map<std::string, std::string> Files_In(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    files[entry.path().filename().string()] = content.str();
  }
  return files;
}

uintmax_t Bytes_In(const fs::path& dir) {
  uintmax_t total = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::error_code ignored;
    total += entry.file_size(ignored);
  }
  return total;
}

fs::path Fresh_Directory(const std::string& name) {
  const fs::path dir =
      fs::path(testing::TempDir()) / ("lrit-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

constexpr const char* kSimulated = "LRIT_SIMULATED_RECEIVER";

// Runs lrit-capture through the simulated receiver until all of the recording has been
// delivered and the output no longer grows, then stops it with `stop`, and compares its files
// with those lrit-decode rebuilds from the same recording.
template <typename Stop>
void Capture_Sample_And_Compare(const char* name, Stop stop) {
  if (!fs::exists(LRIT_DECODE)) GTEST_SKIP() << "lrit-decode not built";
  const fs::path captured = Fresh_Directory(std::string(name) + "-capture");
  const fs::path decoded = Fresh_Directory(std::string(name) + "-decode");
  // The sample ends with a fill unit, as a live downlink goes on with fill: the capture loop
  // reads a unit only once more bytes are queued behind it.
  const fs::path sample = LRIT_SAMPLE;

  process capture(LRIT_CAPTURE, {}, captured, {{kSimulated, sample.c_str()}});
  ASSERT_TRUE(capture.started());
  ASSERT_TRUE(capture.Wait_Until(
      [&] { return capture.errors().find("Simulated receiver: all") != std::string::npos; },
      300))
      << "stdout: " << capture.output() << "\nstderr: " << capture.errors();
  // Everything has been handed over; wait until what the files hold stops changing.
  uintmax_t last = Bytes_In(captured);
  for (int steady = 0; steady < 4;) {
    capture.Pump(250);
    const uintmax_t now = Bytes_In(captured);
    steady = now == last ? steady + 1 : 0;
    last = now;
  }
  ASSERT_TRUE(capture.Running()) << "capture must go on until told to stop";
  stop(capture);
  EXPECT_EQ(capture.Exit_Code(60), 0) << capture.errors();
  EXPECT_EQ(capture.output(),
            "\tThere is 1 device attached\n\tSerial Number of device 0: LRITSIM1\n"
            "\tDescription of device 0: LRIT simulated receiver\n\tDevice 0 opened.\n");

  process decode(LRIT_DECODE, {"--output-dir", decoded.string(), sample.string()}, decoded,
                 {});
  ASSERT_EQ(decode.Exit_Code(120), 0) << decode.errors();

  const auto expected = Files_In(decoded);
  const auto actual = Files_In(captured);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(actual.size(), expected.size());
  for (const auto& [file, content] : expected) {
    const auto found = actual.find(file);
    ASSERT_NE(found, actual.end()) << file << " not rebuilt by lrit-capture";
    EXPECT_TRUE(found->second == content) << file << " differs (" << found->second.size()
                                          << " bytes, expected " << content.size() << ")";
  }
  fs::remove_all(captured);
  fs::remove_all(decoded);
}

TEST(LritCapture, SimulatedSampleGivesTheFilesLritDecodeGivesAndAKeyPressEndsIt) {
  Capture_Sample_And_Compare("key", [](process& capture) { capture.Type("q"); });
}

TEST(LritCapture, SigtermRunsTheSameShutdownAsAKeyPress) {
  Capture_Sample_And_Compare("sigterm", [](process& capture) { capture.Signal(SIGTERM); });
}

TEST(LritCapture, EndOfInputIsNotAKeyPress) {
  const fs::path dir = Fresh_Directory("end-of-input");
  process capture(LRIT_CAPTURE, {}, dir, {{kSimulated, LRIT_SAMPLE}});
  ASSERT_TRUE(capture.started());
  capture.Close_Input();
  ASSERT_TRUE(capture.Wait_Until(
      [&] { return capture.errors().find("Simulated receiver: all") != std::string::npos; },
      300));
  capture.Pump(500);
  EXPECT_TRUE(capture.Running()) << "capture ended at end of input";
  capture.Signal(SIGINT);
  EXPECT_EQ(capture.Exit_Code(60), 0);
  fs::remove_all(dir);
}

TEST(LritCapture, WithoutAReceiverItFailsToSyncAndEndsAfterOneCharacter) {
  const fs::path dir = Fresh_Directory("no-receiver");
  process capture(LRIT_CAPTURE, {}, dir, {{kSimulated, nullptr}});
  ASSERT_TRUE(capture.started());
  const std::string listing =
      "\tThere are 0 devices attached\nObtaining serial number of device 0 failed\n";
  const std::string failed = "Failed to sync, press any key to exit.\n";
  ASSERT_TRUE(capture.Wait_Until(
      [&] { return capture.output().find(failed) != std::string::npos; }, 60))
      << capture.output();
  capture.Pump(200);
  EXPECT_TRUE(capture.Running()) << "ended before a character was entered";
  capture.Type("x");
  EXPECT_EQ(capture.Exit_Code(60), 1);
  EXPECT_EQ(capture.output(), listing + failed);
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir);
}

}  // namespace
