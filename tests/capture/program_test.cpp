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

// Runs lrit-capture through the simulated receiver until all of the recording has been
// delivered and the output no longer grows, then stops it with `stop`, and compares its files
// with those lrit-decode rebuilds from the same recording.
template <typename Stop>
void CaptureSampleAndCompare(const char* name, Stop stop) {
  if (!fs::exists(LRIT_DECODE)) GTEST_SKIP() << "lrit-decode not built";
  const fs::path captured = FreshDirectory(std::string(name) + "-capture");
  const fs::path decoded = FreshDirectory(std::string(name) + "-decode");
  // The sample ends with a fill unit, as a live downlink goes on with fill: the capture loop
  // reads a unit only once more bytes are queued behind it.
  const fs::path sample = LRIT_SAMPLE;

  process capture(LRIT_CAPTURE, {}, captured, {{kSimulated, sample.c_str()}});
  ASSERT_TRUE(capture.started());
  ASSERT_TRUE(capture.WaitUntil(
      [&] { return capture.errors().find("Simulated receiver: all") != std::string::npos; },
      300))
      << "stdout: " << capture.output() << "\nstderr: " << capture.errors();
  // Everything has been handed over; wait until what the files hold stops changing.
  uintmax_t last = BytesIn(captured);
  for (int steady = 0; steady < 4;) {
    capture.Pump(250);
    const uintmax_t now = BytesIn(captured);
    steady = now == last ? steady + 1 : 0;
    last = now;
  }
  ASSERT_TRUE(capture.Running()) << "capture must go on until told to stop";
  stop(capture);
  EXPECT_EQ(capture.ExitCode(60), 0) << capture.errors();
  EXPECT_EQ(capture.output(),
            "\tThere is 1 device attached\n\tSerial Number of device 0: LRITSIM1\n"
            "\tDescription of device 0: LRIT simulated receiver\n\tDevice 0 opened.\n");

  process decode(LRIT_DECODE, {"--output-dir", decoded.string(), sample.string()}, decoded,
                 {});
  ASSERT_EQ(decode.ExitCode(120), 0) << decode.errors();

  const auto expected = lrit_test::FilesIn(decoded);
  const auto actual = lrit_test::FilesIn(captured);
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
  CaptureSampleAndCompare("key", [](process& capture) { capture.Type("q"); });
}

TEST(LritCapture, SigtermRunsTheSameShutdownAsAKeyPress) {
  CaptureSampleAndCompare("sigterm", [](process& capture) { capture.Signal(SIGTERM); });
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

}  // namespace
