// lrit-capture as a process: with the simulated receiver on the bundled sample it rebuilds
// exactly the files lrit-decode rebuilds from the same recording; with no receiver at all it
// reports the listing, fails to synchronise and ends after one character. Its options, the
// recording it makes, write failures, the status line on a terminal and its idle CPU use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;

namespace {

using lrit_test::process;

uintmax_t BytesIn(const fs::path& dir) {
  uintmax_t total = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::error_code ignored;
    total += entry.file_size(ignored);
  }
  return total;
}

fs::path FreshDirectory(const std::string& name) {
  const fs::path dir =
      fs::path(testing::TempDir()) / ("lrit-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

constexpr const char* kSimulated = "LRIT_SIMULATED_RECEIVER";

// Pumps until the simulated receiver has delivered all of the recording and the files under
// `dir` no longer grow.
::testing::AssertionResult WaitForEndOfRecording(process& capture, const fs::path& dir) {
  if (!capture.WaitUntil(
          [&] { return capture.errors().find("Simulated receiver: all") != std::string::npos; },
          300)) {
    return ::testing::AssertionFailure()
           << "stdout: " << capture.output() << "\nstderr: " << capture.errors();
  }
  uintmax_t last = BytesIn(dir);
  for (int steady = 0; steady < 4;) {
    capture.Pump(250);
    const uintmax_t now = BytesIn(dir);
    steady = now == last ? steady + 1 : 0;
    last = now;
  }
  return ::testing::AssertionSuccess();
}

// The files lrit-decode rebuilds from `recording`, decoded in a folder of their own.
std::map<std::string, std::vector<uint8_t>> DecodedFiles(const fs::path& recording,
                                                         const std::string& name) {
  const fs::path decoded = FreshDirectory(name + "-decode");
  process decode(LRIT_DECODE, {"--output-dir", decoded.string(), recording.string()}, decoded,
                 {});
  EXPECT_EQ(decode.ExitCode(120), 0) << decode.errors();
  auto files = lrit_test::FilesIn(decoded);
  fs::remove_all(decoded);
  return files;
}

void ExpectSameFiles(const std::map<std::string, std::vector<uint8_t>>& actual,
                     const std::map<std::string, std::vector<uint8_t>>& expected) {
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(actual.size(), expected.size());
  for (const auto& [file, content] : expected) {
    const auto found = actual.find(file);
    ASSERT_NE(found, actual.end()) << file << " not rebuilt by lrit-capture";
    EXPECT_TRUE(found->second == content) << file << " differs (" << found->second.size()
                                          << " bytes, expected " << content.size() << ")";
  }
}

const char* const kSimulatedListing =
    "\tThere is 1 device attached\n\tSerial Number of device 0: LRITSIM1\n"
    "\tDescription of device 0: LRIT simulated receiver\n\tDevice 0 opened.\n";

// The default signal actions a shell gives a program, whatever the test runner was given
// (nohup ignores SIGHUP).
void DefaultSignals() {
  signal(SIGHUP, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
}

// Runs lrit-capture through the simulated receiver until all of the recording has been
// delivered and the output no longer grows, then stops it with `stop`, and compares its files
// with those lrit-decode rebuilds from the same recording.
template <typename Stop>
void CaptureSampleAndCompare(const char* name, Stop stop) {
  if (!fs::exists(LRIT_DECODE)) GTEST_SKIP() << "lrit-decode not built";
  const fs::path captured = FreshDirectory(std::string(name) + "-capture");
  // The sample ends with a fill unit, as a live downlink goes on with fill: the capture loop
  // reads a unit only once more bytes are queued behind it.
  const fs::path sample = LRIT_SAMPLE;

  process capture(LRIT_CAPTURE, {}, captured, {{kSimulated, sample.c_str()}}, DefaultSignals);
  ASSERT_TRUE(capture.started());
  ASSERT_TRUE(WaitForEndOfRecording(capture, captured));
  ASSERT_TRUE(capture.Running()) << "capture must go on until told to stop";
  stop(capture);
  EXPECT_EQ(capture.ExitCode(60), 0) << capture.errors();
  EXPECT_EQ(capture.output(), kSimulatedListing);

  ExpectSameFiles(lrit_test::FilesIn(captured), DecodedFiles(sample, name));
  fs::remove_all(captured);
}

TEST(LritCapture, SimulatedSampleGivesTheFilesLritDecodeGivesAndAKeyPressEndsIt) {
  CaptureSampleAndCompare("key", [](process& capture) { capture.Type("q"); });
}

TEST(LritCapture, SigtermRunsTheSameShutdownAsAKeyPress) {
  CaptureSampleAndCompare("sigterm", [](process& capture) { capture.Signal(SIGTERM); });
}

// A closed terminal or SSH session: the files in progress are closed as at a key press.
TEST(LritCapture, SighupRunsTheSameShutdownAsAKeyPress) {
  CaptureSampleAndCompare("sighup", [](process& capture) { capture.Signal(SIGHUP); });
}

TEST(LritCapture, EndOfInputIsNotAKeyPress) {
  const fs::path dir = FreshDirectory("end-of-input");
  process capture(LRIT_CAPTURE, {}, dir, {{kSimulated, LRIT_SAMPLE}});
  ASSERT_TRUE(capture.started());
  capture.CloseInput();
  ASSERT_TRUE(capture.WaitUntil(
      [&] { return capture.errors().find("Simulated receiver: all") != std::string::npos; },
      300));
  capture.Pump(500);
  EXPECT_TRUE(capture.Running()) << "capture ended at end of input";
  capture.Signal(SIGINT);
  EXPECT_EQ(capture.ExitCode(60), 0);
  fs::remove_all(dir);
}

TEST(LritCapture, WithoutAReceiverItFailsToSyncAndEndsAfterOneCharacter) {
  const fs::path dir = FreshDirectory("no-receiver");
  process capture(LRIT_CAPTURE, {}, dir, {{kSimulated, nullptr}});
  ASSERT_TRUE(capture.started());
  const std::string listing =
      "\tThere are 0 devices attached\nObtaining serial number of device 0 failed\n";
  const std::string failed = "Failed to sync, press any key to exit.\n";
  ASSERT_TRUE(capture.WaitUntil(
      [&] { return capture.output().find(failed) != std::string::npos; }, 60))
      << capture.output();
  capture.Pump(200);
  EXPECT_TRUE(capture.Running()) << "ended before a character was entered";
  capture.Type("x");
  EXPECT_EQ(capture.ExitCode(60), 1);
  EXPECT_EQ(capture.output(), listing + failed);
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir);
}

// The command line: every option is understood or refused with the usage; help, version,
// listing and refusals never start a capture.
struct option_case {
  const char* name;
  std::vector<std::string> args;
  bool simulated;         // the simulated receiver is attached
  const char* key_after;  // a key is typed once standard output holds this; null: never
  int exit_code;
  const char* out;        // expected on standard output
  const char* err;        // expected within standard error; "" for anything
  bool captures;          // a receiver is opened
};
void PrintTo(const option_case& c, std::ostream* os) { *os << c.name; }

const option_case kOptionCases[] = {
    {"Help", {"--help"}, true, nullptr, 0, nullptr, "", false},
    {"HelpWinsOverACapture", {"--device", "0", "--help"}, true, nullptr, 0, nullptr, "", false},
    {"Version", {"--version"}, true, nullptr, 0, "lrit-capture " LRIT_VERSION "\n", "", false},
    {"UnknownOption", {"--frobnicate"}, true, nullptr, 2, "",
     "lrit-capture: unknown option '--frobnicate'\nUsage: lrit-capture", false},
    {"StrayArgument", {"out"}, true, nullptr, 2, "", "unexpected argument 'out'\nUsage:", false},
    {"MissingValue", {"--output-dir"}, true, nullptr, 2, "",
     "option '--output-dir' needs a value", false},
    {"DeviceNotANumber", {"--device", "first"}, true, nullptr, 2, "",
     "--device needs a device index (0, 1, ...), not 'first'", false},
    {"DeviceAndDescription", {"--device", "0", "--description", "x"}, true, nullptr, 2, "",
     "cannot be used together", false},
    {"ValueOnAFlag", {"--quiet=yes"}, true, nullptr, 2, "", "takes no value", false},
    {"List", {"--list"}, true, nullptr, 0,
     "index  serial number     description\n0      LRITSIM1          LRIT simulated receiver\n",
     "", false},
    {"ListWithoutDevices", {"--list"}, false, nullptr, 0, "No FTDI device attached.\n", "",
     false},
    {"DeviceBeyondTheList", {"--device", "1"}, true, "Failed to sync", 1,
     "\tThere is 1 device attached\nObtaining serial number of device 1 failed\n"
     "Failed to sync, press any key to exit.\n",
     "", true},
    {"DescriptionFound", {"--description=LRIT simulated receiver"}, true, "opened.\n", 0,
     "\tThere is 1 device attached\n\tSerial Number of device 0: LRITSIM1\n"
     "\tDescription of device 0: LRIT simulated receiver\n\tDevice 0 opened.\n",
     "", true},
    {"DescriptionMissing", {"--description", "Other receiver"}, true, "Failed to sync", 1,
     "\tThere is 1 device attached\n\tNo device has the description 'Other receiver'.\n"
     "Failed to sync, press any key to exit.\n",
     "", true},
};

class CaptureOptions : public testing::TestWithParam<option_case> {};

TEST_P(CaptureOptions, AreUnderstoodOrRefusedWithTheUsage) {
  const option_case& c = GetParam();
  const fs::path dir = FreshDirectory(std::string("options-") + c.name);
  process capture(LRIT_CAPTURE, c.args, dir, {{kSimulated, c.simulated ? LRIT_SAMPLE : nullptr}});
  ASSERT_TRUE(capture.started());
  if (c.key_after != nullptr) {
    ASSERT_TRUE(capture.WaitUntil(
        [&] { return capture.output().find(c.key_after) != std::string::npos; }, 60))
        << capture.output();
    capture.Type("x");
  }
  ASSERT_EQ(capture.ExitCode(60), c.exit_code) << capture.errors();
  if (c.out != nullptr) {
    EXPECT_EQ(capture.output(), c.out);
  } else {
    EXPECT_NE(capture.output().find("Usage: lrit-capture"), std::string::npos);
  }
  EXPECT_NE(capture.errors().find(c.err), std::string::npos) << capture.errors();
  EXPECT_EQ(capture.output().find("\tThere ") != std::string::npos, c.captures);
  if (!c.captures) {
    EXPECT_TRUE(fs::is_empty(dir)) << "nothing may be written";
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureOptions, testing::ValuesIn(kOptionCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Files go to the folder asked for, made with its parents; every unit read is recorded, and
// lrit-decode rebuilds from the recording exactly the files the capture wrote. --quiet leaves
// standard error to the simulated receiver.
TEST(LritCapture, OutputDirectoryAndRecordingReplayToTheSameFiles) {
  if (!fs::exists(LRIT_DECODE)) GTEST_SKIP() << "lrit-decode not built";
  const fs::path dir = FreshDirectory("record");
  const fs::path output = dir / "new" / "deeper";
  process capture(LRIT_CAPTURE,
                  {"--output-dir", "new/deeper", "--record", "capture.units", "--quiet"}, dir,
                  {{kSimulated, LRIT_SAMPLE}});
  ASSERT_TRUE(capture.started());
  ASSERT_TRUE(WaitForEndOfRecording(capture, output));
  capture.Type("q");
  ASSERT_EQ(capture.ExitCode(60), 0) << capture.errors();
  EXPECT_EQ(capture.output(), kSimulatedListing);
  EXPECT_EQ(capture.errors().find("lrit-capture"), std::string::npos) << capture.errors();

  const uintmax_t recorded = fs::file_size(dir / "capture.units");
  EXPECT_GT(recorded, 0u);
  EXPECT_EQ(recorded % 1024, 0u);
  ExpectSameFiles(lrit_test::FilesIn(output), DecodedFiles(dir / "capture.units", "record"));
  fs::remove_all(dir);
}

// Under a file-size limit the large files cannot be written: each is named on standard error,
// the small ones are still reported as completed, and the exit code says that files failed.
TEST(LritCapture, WriteFailuresAreReportedAndEndInExitCodeOne) {
  const fs::path dir = FreshDirectory("write-failure");
  process capture(LRIT_CAPTURE, {}, dir, {{kSimulated, LRIT_SAMPLE}}, [] {
    DefaultSignals();
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    const rlimit limit = {100000, 100000};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  ASSERT_TRUE(capture.started());
  ASSERT_TRUE(WaitForEndOfRecording(capture, dir));
  capture.Type("q");
  EXPECT_EQ(capture.ExitCode(60), 1) << capture.errors();
  EXPECT_EQ(capture.output(), kSimulatedListing);
  EXPECT_TRUE(std::regex_search(
      capture.errors(),
      std::regex("lrit-capture: VC [0-9]+: file '[^']+': write failed: File too large\n")))
      << capture.errors();
  EXPECT_NE(capture.errors().find("lrit-capture: VC 0: file 'ADMIN_MSG_20190722_000000.lrit' "
                                  "completed\n"),
            std::string::npos)
      << capture.errors();
  fs::remove_all(dir);
}

// On a terminal, standard error carries one status line rewritten in place every second.
TEST(LritCapture, StatusLineOnATerminal) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  const winsize size = {1, 200, 0, 0};
  ioctl(master, TIOCSWINSZ, &size);
  const fs::path dir = FreshDirectory("status");
  process capture(LRIT_CAPTURE, {}, dir, {{kSimulated, LRIT_SAMPLE}}, [&slave] {
    const int terminal = open(slave.c_str(), O_RDWR | O_NOCTTY);
    if (terminal >= 0) dup2(terminal, STDERR_FILENO);
  });
  ASSERT_TRUE(capture.started());

  // Elapsed time, frames per second, frames lost, CRC failures, files completed and damaged,
  // and the last file's name.
  const std::regex line(
      "\r([0-9]+):([0-9]{2}):([0-9]{2})  ([0-9]+) frames/s  lost ([0-9]+)  CRC failed "
      "([0-9]+)  files ([0-9]+), damaged ([0-9]+)  last: ([^\r\n ]+) *(?=\r)");
  std::string screen;
  std::smatch found;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    capture.Pump(10);
    pollfd watch = {master, POLLIN, 0};
    if (poll(&watch, 1, 100) > 0) {
      char buffer[4096];
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got > 0) screen.append(buffer, static_cast<size_t>(got));
    }
    if (std::regex_search(screen, found, line) && std::stoi(found[7]) >= 5) break;
  }
  ASSERT_FALSE(found.empty()) << screen;
  EXPECT_EQ(found[1], "0");
  EXPECT_EQ(found[5], "0");
  EXPECT_EQ(found[6], "0");
  EXPECT_GE(std::stoi(found[7]), 5);
  EXPECT_TRUE(fs::exists(dir / found[9].str())) << found[9];
  // The simulated receiver's own note is the one line that may end.
  const std::regex note("Simulated receiver: all [0-9]+ units of the recording delivered\\.\r?\n");
  EXPECT_EQ(std::regex_replace(screen, note, "").find('\n'), std::string::npos)
      << "the status line is rewritten in place: " << screen;
  EXPECT_EQ(screen.find("completed"), std::string::npos) << "no per-file lines on a terminal";
  capture.Type("q");
  EXPECT_EQ(capture.ExitCode(60), 0);
  close(master);
  fs::remove_all(dir);
}

// CPU seconds the process has used so far (user and system).
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);  // utime, stime
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// With no data arriving the capture loop sleeps in the wait for data instead of spinning.
TEST(LritCapture, AnIdleCaptureSleeps) {
  if (!fs::exists("/proc/self/stat")) GTEST_SKIP() << "no /proc";
  const fs::path dir = FreshDirectory("idle");
  process capture(LRIT_CAPTURE, {"--quiet"}, dir, {{kSimulated, LRIT_SAMPLE}});
  ASSERT_TRUE(capture.started());
  ASSERT_TRUE(WaitForEndOfRecording(capture, dir));
  const double cpu_before = CpuSeconds(capture.pid());
  const auto wall_before = std::chrono::steady_clock::now();
  capture.PumpFor(3000);
  const double cpu = CpuSeconds(capture.pid()) - cpu_before;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  EXPECT_LT(cpu, 0.2 * wall) << cpu << " s of CPU in " << wall << " s";
  capture.Type("q");
  EXPECT_EQ(capture.ExitCode(60), 0);
  fs::remove_all(dir);
}

}  // namespace
