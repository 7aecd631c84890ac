// lrit-capture as a process: with the simulated receiver on the bundled sample it rebuilds
// exactly the files lrit-decode rebuilds from the same recording; with no receiver at all it
// reports the listing, fails to synchronise and ends after one character. Its options, the
// recording it makes, write failures, the status line on a terminal and an idle capture.
// (What an idle capture costs in CPU time is measured by bench-capture, not here.)
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;

namespace {

using lrit_test::process;
constexpr lrit_test::error_stream kOnTerminal = lrit_test::error_stream::terminal;

fs::path FreshDirectory(const std::string& name) {
  const fs::path dir =
      fs::path(testing::TempDir()) / ("lrit-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

constexpr const char* kSimulated = "LRIT_SIMULATED_RECEIVER";
constexpr const char* kDeliveredAll = "Simulated receiver: all";

// Waits until the simulated receiver has delivered all of the recording. It says so only
// once at most one unit is left queued, which the capture loop never reads: by then the
// capture has read and decoded everything it will, and a key press loses nothing.
::testing::AssertionResult WaitForDelivery(process& capture) {
  if (capture.WaitUntil(
          [&] { return capture.errors().find(kDeliveredAll) != std::string::npos; }, 300)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "stdout: " << capture.output() << "\nstderr: " << capture.errors();
}

// The status lines lrit-capture has drawn on its terminal since the simulated receiver
// said that it had delivered everything, the last perhaps not yet whole.
std::vector<std::string> RedrawsAfterDelivery(const std::string& screen) {
  std::vector<std::string> lines;
  size_t at = screen.find(kDeliveredAll);
  if (at != std::string::npos) at = screen.find('\n', at);
  if (at == std::string::npos) return lines;
  static const std::regex kRedraw("\r([0-9]+:[0-9]{2}:[0-9]{2}  [^\r]*)");
  for (std::sregex_iterator it(screen.begin() + static_cast<ptrdiff_t>(at), screen.end(), kRedraw),
       end;
       it != end; ++it) {
    lines.push_back((*it)[1]);
  }
  return lines;
}

// With standard error on a terminal: waits for the end of the delivery and then for
// `rounds` redraws of the status line. Each comes from another round of the capture loop,
// which looks for a key first: the capture goes on with no data coming, neither ending at
// the end of the recording nor taking anything else for a key press.
::testing::AssertionResult WaitForIdleRounds(process& capture, size_t rounds) {
  if (capture.WaitUntil(
          [&] { return RedrawsAfterDelivery(capture.errors()).size() >= rounds; }, 300)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "no " << rounds << " status redraws after the delivery; stdout: " << capture.output()
         << "\nterminal: " << capture.errors();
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

// Standard input a pipe already at its end when the program starts.
void EndedInput() {
  int ended[2];
  if (pipe(ended) != 0) _exit(126);
  dup2(ended[0], STDIN_FILENO);
  close(ended[0]);
  close(ended[1]);
}

// Runs lrit-capture through the simulated receiver until all of the recording has been
// delivered and the capture has gone round its loop idle, then stops it with `stop`, and
// compares its files with those lrit-decode rebuilds from the same recording.
template <typename Stop>
void CaptureSampleAndCompare(const char* name, Stop stop) {
  if (!fs::exists(LRIT_DECODE)) GTEST_SKIP() << "lrit-decode not built";
  const fs::path captured = FreshDirectory(std::string(name) + "-capture");
  // The sample ends with a fill unit, as a live downlink goes on with fill: the capture loop
  // reads a unit only once more bytes are queued behind it.
  const fs::path sample = LRIT_SAMPLE;

  // Standard error on a terminal: the status line's redraws show the loop going round.
  process capture(LRIT_CAPTURE, {}, captured, {{kSimulated, sample.c_str()}}, DefaultSignals,
                  kOnTerminal);
  ASSERT_TRUE(capture.started());
  ASSERT_TRUE(WaitForIdleRounds(capture, 1));
  ASSERT_TRUE(capture.Running()) << "capture must go on until told to stop";
  stop(capture);
  EXPECT_EQ(capture.ExitCode(60), 0) << capture.errors();
  EXPECT_EQ(capture.InputUnread(), 0) << "a key typed to stop it was never read";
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

// The capture loop looks for a key in every round: rounds after the whole recording (status
// redraws) with standard input at its end from the start show that the end is no key.
TEST(LritCapture, EndOfInputIsNotAKeyPress) {
  const fs::path dir = FreshDirectory("end-of-input");
  process capture(LRIT_CAPTURE, {}, dir, {{kSimulated, LRIT_SAMPLE}}, EndedInput, kOnTerminal);
  ASSERT_TRUE(capture.started());
  ASSERT_TRUE(WaitForIdleRounds(capture, 1));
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
  EXPECT_TRUE(capture.Running()) << "ended before a character was entered";
  capture.Type("x");
  EXPECT_EQ(capture.ExitCode(60), 1);
  // Read before the end: it was the character that ended the program.
  EXPECT_EQ(capture.InputUnread(), 0) << "ended before a character was entered";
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
    {"KeyFileMissing", {"--keys", "missing.bin"}, true, nullptr, 2, "",
     "lrit-capture: --keys 'missing.bin': cannot be read (No such file or directory)\n", false},
    {"KeyFileADevice", {"--keys", "/dev/null"}, true, nullptr, 2, "",
     "lrit-capture: --keys '/dev/null': is a device, not a key file\n", false},
    {"KeyMacWithoutKeys", {"--key-mac", "001F2904C905"}, true, nullptr, 2, "",
     "lrit-capture: --key-mac needs --keys\n", false},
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
  if (c.key_after != nullptr) {
    EXPECT_EQ(capture.InputUnread(), 0) << "ended before the key";
  }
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
  ASSERT_TRUE(WaitForDelivery(capture));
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

// --products while capturing: the sample's images laid out by satellite, region, channel
// and date, and counted in --stats.
TEST(LritCapture, ProductsWhileCapturing) {
  const fs::path dir = FreshDirectory("products");
  process capture(LRIT_CAPTURE, {"--products", "products", "--stats", "stats.json", "--quiet"}, dir,
                  {{kSimulated, LRIT_SAMPLE}});
  ASSERT_TRUE(capture.started());
  ASSERT_TRUE(WaitForDelivery(capture));
  capture.Type("q");
  ASSERT_EQ(capture.ExitCode(60), 0) << capture.errors();
  EXPECT_TRUE(fs::exists(dir / "products/gk2a/fd/ir105/2021-06-25/GK2A_FD_IR105_20210625T000006Z.png"))
      << capture.errors();
  EXPECT_TRUE(fs::exists(dir / "products/gk2a/fd/ir105/2021-06-25/GK2A_FD_IR105_20210625T000006Z.json"));
  const std::string stats = lrit_test::ReadText(dir / "stats.json");
  EXPECT_NE(stats.find("\"products\""), std::string::npos) << stats;
  EXPECT_NE(stats.find("\"failed\": 0"), std::string::npos) << stats;
  fs::remove_all(dir);
}

// Under a file-size limit the large files cannot be written: each is named on standard error
// with where its first bytes are kept (never under its own name), the small ones are still
// reported as completed, and the exit code says that files failed.
TEST(LritCapture, WriteFailuresAreReportedAndEndInExitCodeOne) {
  const fs::path dir = FreshDirectory("write-failure");
  process capture(LRIT_CAPTURE, {}, dir, {{kSimulated, LRIT_SAMPLE}}, [] {
    DefaultSignals();
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    const rlimit limit = {100000, 100000};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  ASSERT_TRUE(capture.started());
  ASSERT_TRUE(WaitForDelivery(capture));
  capture.Type("q");
  EXPECT_EQ(capture.ExitCode(60), 1) << capture.errors();
  EXPECT_EQ(capture.output(), kSimulatedListing);
  std::smatch failed;
  EXPECT_TRUE(std::regex_search(
      capture.errors(), failed,
      std::regex("lrit-capture: VC [0-9]+: file '([^']+)': write failed: File too large; what "
                 "was written is kept as '\\1\\.part'\n")))
      << capture.errors();
  if (!failed.empty()) {
    EXPECT_FALSE(fs::exists(dir / failed[1].str())) << failed[1];
    EXPECT_TRUE(fs::exists(dir / (failed[1].str() + ".part"))) << failed[1];
  }
  EXPECT_NE(capture.errors().find("lrit-capture: VC 0: file 'ADMIN_MSG_20190722_000000.lrit' "
                                  "completed\n"),
            std::string::npos)
      << capture.errors();
  fs::remove_all(dir);
}

// On a terminal, standard error carries one status line rewritten in place every second.
TEST(LritCapture, StatusLineOnATerminal) {
  const fs::path dir = FreshDirectory("status");
  process capture(LRIT_CAPTURE, {}, dir, {{kSimulated, LRIT_SAMPLE}}, {}, kOnTerminal);
  ASSERT_TRUE(capture.started());

  // Elapsed time, frames per second, frames lost, CRC failures, files completed and damaged,
  // and the last file's name.
  const std::regex line(
      "\r([0-9]+):([0-9]{2}):([0-9]{2})  ([0-9]+) frames/s  lost ([0-9]+)  CRC failed "
      "([0-9]+)  files ([0-9]+), damaged ([0-9]+)  last: ([^\r\n ]+) *(?=\r)");
  // The first drawing that counts at least five files; the ones before it may count fewer.
  std::vector<std::string> found;
  const auto drawn = [&] {
    const std::string& screen = capture.errors();
    for (std::sregex_iterator it(screen.begin(), screen.end(), line), end; it != end; ++it) {
      if (std::stoi((*it)[7]) < 5) continue;
      for (const auto& group : *it) found.push_back(group.str());
      return true;
    }
    return false;
  };
  ASSERT_TRUE(capture.WaitUntil(drawn, 120)) << capture.errors();
  const std::string screen = capture.errors();
  EXPECT_EQ(found[1], "0");
  EXPECT_EQ(found[5], "0");
  EXPECT_EQ(found[6], "0");
  EXPECT_GE(std::stoi(found[7]), 5);
  EXPECT_TRUE(fs::exists(dir / found[9])) << found[9];
  // The simulated receiver's own note is the one line that may end.
  const std::regex note("Simulated receiver: all [0-9]+ units of the recording delivered\\.\r?\n");
  EXPECT_EQ(std::regex_replace(screen, note, "").find('\n'), std::string::npos)
      << "the status line is rewritten in place: " << screen;
  EXPECT_EQ(screen.find("completed"), std::string::npos) << "no per-file lines on a terminal";
  capture.Type("q");
  EXPECT_EQ(capture.ExitCode(60), 0);
  fs::remove_all(dir);
}

// On a terminal with products and the dashboard: the products' lines come from their own
// thread while the capture loop redraws the status line, and each note redraws the line
// below it from the figures the loop last took (the ThreadSanitizer build runs this one).
TEST(LritCapture, StatusLineWithProductsAndTheDashboard) {
  const fs::path dir = FreshDirectory("status-products");
  process capture(LRIT_CAPTURE, {"--products", "products", "--http", "127.0.0.1:0"}, dir,
                  {{kSimulated, LRIT_SAMPLE}}, {}, kOnTerminal);
  ASSERT_TRUE(capture.started());
  const std::regex line("\r[0-9]+:[0-9]{2}:[0-9]{2}  [0-9]+ frames/s  lost 0  CRC failed 0  "
                        "files ([0-9]+), damaged 0");
  // Every product told, and a status line drawn after the last of them.
  ASSERT_TRUE(capture.WaitUntil(
      [&] {
        const std::string& screen = capture.errors();
        const size_t written = screen.rfind("GK2A_FD_VIS006_20210625T000006Z.png: ");
        if (written == std::string::npos) return false;
        for (std::sregex_iterator it(screen.begin() + static_cast<ptrdiff_t>(written),
                                     screen.end(), line), end;
             it != end; ++it)
          if (std::stoi((*it)[1]) >= 5) return true;
        return false;
      },
      120))
      << capture.errors();
  EXPECT_NE(capture.errors().find("dashboard on http://127.0.0.1:"), std::string::npos);
  capture.Type("q");
  EXPECT_EQ(capture.ExitCode(60), 0) << capture.errors();
  EXPECT_NE(capture.errors().find("products: 5 written"), std::string::npos) << capture.errors();
  fs::remove_all(dir);
}

// Idle after the recording, the capture goes on round its loop (the status line is
// redrawn every second), counts no frames arriving, and a key press still ends it.
TEST(LritCapture, AnIdleCaptureGoesOnAndAnswersAKeyPress) {
  const fs::path dir = FreshDirectory("idle");
  process capture(LRIT_CAPTURE, {}, dir, {{kSimulated, LRIT_SAMPLE}}, {}, kOnTerminal);
  ASSERT_TRUE(capture.started());
  ASSERT_TRUE(WaitForIdleRounds(capture, 3));
  // The second redraw after the delivery measures a span that began after the last frame,
  // and the third one's start shows that the second is whole.
  const std::vector<std::string> redraws = RedrawsAfterDelivery(capture.errors());
  EXPECT_NE(redraws[1].find("  0 frames/s  "), std::string::npos) << redraws[1];
  EXPECT_TRUE(capture.Running());
  capture.Type("q");
  EXPECT_EQ(capture.ExitCode(60), 0) << capture.errors();
  EXPECT_EQ(capture.InputUnread(), 0) << "the key was never read";
  fs::remove_all(dir);
}

}  // namespace
