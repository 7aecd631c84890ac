// lrit-decode --format soft as an owner with a demodulator of another program runs it:
// the sample's frames as coded soft symbols (the test generator's: Reed-Solomon,
// randomizer, marker, NRZ-M or NRZ-L, convolutional code, BPSK and noise) from a file or a
// FIFO give the files the frames give; --record keeps the frames recovered, which
// lrit-decode reads back; what the command line refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "devtools/signal/signalgen.h"
#include "tests/support/channel_fixture.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kGuard = 120;  // seconds: only against hangs
const fs::path kSample = fs::path(LRIT_SAMPLES_DIR) / "sample.units";

// The sample's frames as 892-byte VCDUs (each 1024-byte unit starts with its VCDU).
std::vector<uint8_t> SampleFrames() {
  const std::vector<uint8_t> units = lrit_test::ReadBytes(kSample);
  std::vector<uint8_t> frames;
  for (size_t at = 0; at + 1024 <= units.size(); at += 1024)
    frames.insert(frames.end(), units.begin() + at, units.begin() + at + 892);
  return frames;
}

std::vector<uint8_t> SoftSymbols(const std::vector<uint8_t>& frames, const char* downlink,
                                 double esn0_db, bool invert) {
  signalgen::soft_options options = signalgen::OptionsFor(*lrit::coding::FindDownlink(downlink));
  options.esn0_db = esn0_db;
  options.invert = invert;
  options.lead_symbols = 4321;
  const std::vector<int8_t> soft =
      signalgen::SoftSymbols(signalgen::CodedBits(frames, frames.size() / 892, options), options);
  return std::vector<uint8_t>(soft.begin(), soft.end());
}

class SoftDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = lrit_test::MakeScratchDir();
    signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs lrit-decode to its end.
  std::unique_ptr<lrit_test::process> Run(const std::vector<std::string>& args) {
    auto p = std::make_unique<lrit_test::process>(
        LRIT_DECODE_PATH, args, dir_, std::vector<std::pair<const char*, const char*>>{});
    exit_code_ = p->ExitCode(kGuard);
    return p;
  }

  // The files the sample's frames give, decoded as a VCDU recording.
  std::map<std::string, std::vector<uint8_t>> Expected() {
    lrit_test::WriteBytes(dir_ / "sample.vcdu", SampleFrames());
    Run({"-f", "vcdu", "-o", (dir_ / "expected").string(), "sample.vcdu"});
    EXPECT_EQ(exit_code_, 0);
    return lrit_test::FilesIn(dir_ / "expected");
  }

  fs::path dir_;
  int exit_code_ = -1;
};

struct soft_case {
  const char* downlink;  // input
  double esn0_db;        // input
  bool invert;           // input
  bool name_downlink;    // input: --downlink given (else the markers tell the line code)
};

class SoftRecordings : public SoftDecode, public ::testing::WithParamInterface<soft_case> {};

// Every file of the sample, byte for byte, from its frames' soft symbols at 1 dB Es/N0,
// and the frames themselves kept by --record; the figures told in the summary and --stats.
TEST_P(SoftRecordings, GiveTheSampleFilesAndRecordTheirFrames) {
  const soft_case& c = GetParam();
  const auto expected = Expected();
  ASSERT_EQ(expected.size(), 5u);
  const std::vector<uint8_t> frames = SampleFrames();
  lrit_test::WriteBytes(dir_ / "sample.s8", SoftSymbols(frames, c.downlink, c.esn0_db, c.invert));
  std::vector<std::string> args = {"-f", "soft", "-o", "out", "--record", "recovered.vcdu",
                                   "--stats", "stats.json", "sample.s8"};
  if (c.name_downlink) args.insert(args.begin() + 2, {"--downlink", c.downlink});
  const auto p = Run(args);
  ASSERT_EQ(exit_code_, 0) << p->errors();
  EXPECT_EQ(lrit_test::FilesIn(dir_ / "out"), expected);
  EXPECT_EQ(lrit_test::ReadBytes(dir_ / "recovered.vcdu"), frames);
  EXPECT_NE(p->errors().find("channel decoder: "), std::string::npos) << p->errors();
  EXPECT_NE(p->errors().find(" 254 frames recovered, 0 dropped"), std::string::npos)
      << p->errors();

  const json stats = json::parse(lrit_test::ReadText(dir_ / "stats.json"));
  const json& coding = stats["coding"];
  EXPECT_EQ(coding["frames"], 254);
  EXPECT_EQ(coding["frames_failed"], 0);
  EXPECT_GT(coding["viterbi_corrected"].get<uint64_t>(), 0u);
  EXPECT_NEAR(coding["esn0_db"].get<double>(), c.esn0_db, 0.6);
  EXPECT_EQ(coding["line_code"], std::string(c.downlink) == "goes-hrit" ? "nrz-m" : "nrz-l");
  EXPECT_EQ(coding["locked"], true);

  // The recording of the recovered frames reads back to the same files.
  const auto again = Run({"-o", "again", "recovered.vcdu"});
  ASSERT_EQ(exit_code_, 0) << again->errors();
  EXPECT_EQ(lrit_test::FilesIn(dir_ / "again"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Downlinks, SoftRecordings,
    ::testing::Values(soft_case{"goes-hrit", 1, false, true},
                      soft_case{"goes-hrit", 1, true, false},
                      soft_case{"gk2a-lrit", 1, true, true},
                      soft_case{"goes-lrit", 1, false, false}),
    [](const ::testing::TestParamInfo<soft_case>& param) {
      std::string name = std::string(param.param.downlink) +
                         (param.param.invert ? "_inverted" : "_upright") +
                         (param.param.name_downlink ? "_named" : "_told_by_the_markers");
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

// Soft symbols through a FIFO, written in pieces that end anywhere: the files come while
// the writer still holds the FIFO open.
TEST_F(SoftDecode, FromAFifoTheFilesComeWhileTheWriterWrites) {
  const auto expected = Expected();
  const std::vector<uint8_t> soft = SoftSymbols(SampleFrames(), "goes-hrit", 3, false);
  const fs::path fifo = dir_ / "soft.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto p = std::make_unique<lrit_test::process>(
      LRIT_DECODE_PATH, std::vector<std::string>{"-f", "soft", "-o", "out", fifo.string()}, dir_,
      std::vector<std::pair<const char*, const char*>>{});
  const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  for (size_t at = 0; at < soft.size();) {
    const size_t n = std::min<size_t>(soft.size() - at, 7777);
    ASSERT_EQ(write(writer, soft.data() + at, n), static_cast<ssize_t>(n));
    at += n;
  }
  // Every file but the last is whole once its frames are in; the writer is still there.
  const fs::path first = dir_ / "out" / expected.begin()->first;
  EXPECT_TRUE(p->WaitUntil([&] { return fs::exists(first); }, kGuard)) << p->errors();
  close(writer);
  EXPECT_EQ(p->ExitCode(kGuard), 0) << p->errors();
  EXPECT_EQ(lrit_test::FilesIn(dir_ / "out"), expected);
}

struct refused_case {
  std::vector<std::string> args;  // input: after the program's name
  const char* told;               // expected on standard error
};

class SoftRefused : public SoftDecode, public ::testing::WithParamInterface<refused_case> {};

// Exit 2 and the reason, with nothing written: the recording to be read is never
// truncated by --record.
TEST_P(SoftRefused, EndsTheRunWithTheReason) {
  std::vector<uint8_t> soft(40000, 1);
  lrit_test::WriteBytes(dir_ / "in.s8", soft);
  const auto p = Run(GetParam().args);
  EXPECT_EQ(exit_code_, 2) << p->errors();
  EXPECT_NE(p->errors().find(GetParam().told), std::string::npos) << p->errors();
  EXPECT_EQ(lrit_test::ReadBytes(dir_ / "in.s8"), soft);
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SoftRefused,
    ::testing::Values(
        refused_case{{"-f", "soft", "--downlink", "goes-16", "-o", "out", "in.s8"},
                     "--downlink 'goes-16': use goes-hrit, gk2a-lrit or goes-lrit"},
        refused_case{{"--downlink", "goes-hrit", "-o", "out", "in.s8"},
                     "--downlink is for soft symbols: add --format soft"},
        refused_case{{"--record", "r.vcdu", "-o", "out", "in.s8"},
                     "--record is for soft symbols: add --format soft"},
        refused_case{{"-f", "soft", "--udp", "0", "-o", "out"},
                     "--format soft takes soft symbols from recordings or --subscribe"},
        refused_case{{"-f", "soft", "--record", "in.s8", "-o", "out", "in.s8"},
                     "--record 'in.s8' is an input of this run"}));

}  // namespace
