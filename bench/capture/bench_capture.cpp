// bench-capture: what lrit-capture costs while nothing arrives.
//
// lrit-capture runs as a child process on the simulated receiver replaying the bundled
// sample (--quiet: standard error carries only the receiver's notes). Once the receiver
// says the whole recording has been delivered the capture has nothing left to do; from
// then on its CPU time (user and system, from /proc/<pid>/stat) and its main thread's
// voluntary context switches (wake-ups of the wait for data) are measured over a span of
// wall time, by default 5 seconds:
//
//   bench-capture [seconds]
//
// The capture loop sleeps in the wait for data (up to 20 ms at a time, so that a key or a
// stop signal is seen soon), so an idle capture should use next to no CPU.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr const char* kDeliveredAll = "Simulated receiver: all";
constexpr double kDefaultSeconds = 5;
// Well below this an idle capture is asleep; a loop that spins instead uses a whole core.
constexpr double kAsleep = 0.2;

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct usage {
  double user = 0, system = 0;  // CPU seconds
  long long wakeups = -1;       // the main thread's voluntary context switches
};

// The process's CPU time so far and its main thread's voluntary context switches.
bool UsageOf(pid_t pid, usage& u) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(stat_file)),
                         std::istreambuf_iterator<char>());
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return false;
  // After the command name: field 3 (state) onwards; utime and stime are fields 14 and 15.
  std::istringstream fields(stat.substr(name_end + 2));
  std::string field;
  double ticks[2] = {0, 0};
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks[i - 14] = std::strtod(field.c_str(), nullptr);
  }
  const double per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
  u.user = ticks[0] / per_second;
  u.system = ticks[1] / per_second;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
      u.wakeups = std::atoll(line.c_str() + line.find(':') + 1);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : kDefaultSeconds;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: bench-capture [seconds of idle capture to measure]\n");
    return 2;
  }
  if (!fs::exists("/proc/self/stat")) {
    std::fprintf(stderr, "bench-capture: needs /proc to read a process's CPU time\n");
    return 2;
  }
  // Files the capture writes go to a scratch folder.
  std::string scratch_template = (fs::temp_directory_path() / "bench-capture-XXXXXX").string();
  if (mkdtemp(scratch_template.data()) == nullptr) {
    std::fprintf(stderr, "bench-capture: cannot make a scratch folder: %s\n", std::strerror(errno));
    return 1;
  }
  const fs::path scratch = scratch_template;

  int input[2], errors[2];
  if (pipe(input) != 0 || pipe(errors) != 0) return 1;
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    dup2(input[0], STDIN_FILENO);
    dup2(errors[1], STDERR_FILENO);
    const int nowhere = open("/dev/null", O_WRONLY);  // the device listing
    if (nowhere >= 0) dup2(nowhere, STDOUT_FILENO);
    if (nowhere > STDERR_FILENO) close(nowhere);
    for (int fd : {input[0], input[1], errors[0], errors[1]}) close(fd);
    if (chdir(scratch.c_str()) != 0) _exit(126);
    setenv("LRIT_SIMULATED_RECEIVER", LRIT_SAMPLE, 1);
    execl(LRIT_CAPTURE_PATH, LRIT_CAPTURE_PATH, "--quiet", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(input[0]);
  close(errors[1]);

  // The receiver's note that everything has been delivered.
  std::string notes;
  char buffer[4096];
  for (ssize_t got; notes.find(kDeliveredAll) == std::string::npos &&
                    (got = read(errors[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    notes.append(buffer, static_cast<size_t>(got));
  }
  int status = 0;
  if (notes.find(kDeliveredAll) == std::string::npos) {
    waitpid(pid, &status, 0);
    std::fprintf(stderr, "bench-capture: lrit-capture ended before the recording was delivered:\n%s",
                 notes.c_str());
    fs::remove_all(scratch);
    return 1;
  }

  usage before, after;
  const double start = Now();
  const bool measured_before = UsageOf(pid, before);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const bool measured_after = UsageOf(pid, after);
  const double wall = Now() - start;

  // A key press ends it as a user ends it.
  const bool typed = write(input[1], "q", 1) == 1;
  close(input[1]);
  if (!typed) kill(pid, SIGTERM);
  waitpid(pid, &status, 0);
  close(errors[0]);
  fs::remove_all(scratch);
  if (!measured_before || !measured_after) {
    std::fprintf(stderr, "bench-capture: cannot read lrit-capture's CPU time from /proc\n");
    return 1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench-capture: lrit-capture did not end cleanly (wait status %d)\n",
                 status);
    return 1;
  }

  const double user = after.user - before.user, system = after.system - before.system;
  std::printf("lrit-capture idle on the simulated receiver after the whole sample, %.1f s:\n",
              wall);
  std::printf("  %.4f CPU s per wall s (user %.2f s, system %.2f s)\n", (user + system) / wall,
              user, system);
  if (before.wakeups >= 0 && after.wakeups >= 0) {
    std::printf("  %.0f wake-ups per second of the capture thread\n",
                static_cast<double>(after.wakeups - before.wakeups) / wall);
  }
  std::printf("  (an idle capture sleeps in the wait for data: well under %.1f CPU s per s;\n"
              "   CPU time is counted in clock ticks of 1/%ld s)\n",
              kAsleep, sysconf(_SC_CLK_TCK));
  return 0;
}
