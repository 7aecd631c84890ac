// lrit-decode --iq and --sdr as an owner with an antenna runs it: the sample's frames coded
// as the downlink codes them (Reed-Solomon, randomizer, marker, line code, K=7 code),
// modulated (BPSK, root-raised-cosine pulse, carrier offset and drift, clock error, AWGN,
// quantised) and demodulated here give the files the frames give, from a file, a FIFO or
// standard input; --record-iq keeps samples that read back to the same files; --record
// keeps the frames; what the command line refuses; and, where SoapySDR is found, an SDR
// (a stand-in device module of the tests) that goes away and comes back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "demod/sample_format.h"
#include "devtools/modulate/modulate.h"
#include "devtools/signal/signalgen.h"
#include "tests/support/channel_fixture.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using environment = std::vector<std::pair<const char*, const char*>>;

constexpr int kGuard = 120;  // seconds: only against hangs
const fs::path kSample = fs::path(LRIT_SAMPLES_DIR) / "sample.units";

// The sample's first `count` frames as 892-byte VCDUs (each 1024-byte unit starts with its
// VCDU): enough for its files to start, and few enough that a live input's ring (2^21
// samples for a FIFO, 2^22 for an SDR) holds all of their samples, which the test writes
// faster than any demodulator takes them.
std::vector<uint8_t> SampleFrames(size_t count) {
  const std::vector<uint8_t> units = lrit_test::ReadBytes(kSample);
  std::vector<uint8_t> frames;
  for (size_t at = 0; at + 1024 <= units.size() && frames.size() < 892 * count; at += 1024)
    frames.insert(frames.end(), units.begin() + at, units.begin() + at + 892);
  return frames;
}

struct radio {
  const char* downlink;
  double sample_rate;
  const char* format;
  size_t frames;
};

void PrintTo(const radio& r, std::ostream* os) { *os << r.downlink << " " << r.format; }

const radio kHrit{"goes-hrit", 2.4e6, "cs8", 40};
const radio kGk2a{"gk2a-lrit", 1.024e6, "cu8", 30};

// The frames as the downlink sends them, received at 6 dB Es/N0, 5 kHz off and drifting
// 100 Hz/s, with the symbol clock 40 ppm fast; quantised at a quarter of full scale as an
// RTL-SDR delivers them (cf32 at full scale).
std::vector<uint8_t> Samples(const std::vector<uint8_t>& frames, const radio& r,
                             const char* format) {
  const lrit::coding::downlink& link = *lrit::coding::FindDownlink(r.downlink);
  const signalgen::soft_options coding = signalgen::OptionsFor(link);
  const std::vector<uint8_t> bits = signalgen::CodedBits(frames, frames.size() / 892, coding);
  lrit::modulate::modulation m;
  m.sample_rate = r.sample_rate;
  m.symbol_rate = link.symbol_rate;
  m.roll_off = link.roll_off;
  m.esn0_db = 6;
  m.carrier_hz = 5000;
  m.drift_hz_per_s = 100;
  m.clock_ppm = 40;
  m.seed = 3;
  const auto parsed = lrit::demod::ParseSampleFormat(format);
  return lrit::modulate::ToFormat(lrit::modulate::Modulate(bits, m), *parsed,
                                  *parsed == lrit::demod::sample_format::cf32 ? 1.0f : 0.25f);
}

std::vector<std::string> Demodulating(const radio& r, const std::string& input) {
  return {"--downlink",  r.downlink, "--sample-rate", std::to_string(r.sample_rate),
          "--iq-format", r.format,   "--iq",          input};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class IqDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = lrit_test::MakeScratchDir();
    signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<lrit_test::process> Start(const std::vector<std::string>& args,
                                            const environment& env = {},
                                            const std::function<void()>& in_child = {}) {
    return std::make_unique<lrit_test::process>(LRIT_DECODE_PATH, args, dir_, env, in_child);
  }
  // Runs lrit-decode to its end.
  std::unique_ptr<lrit_test::process> Run(const std::vector<std::string>& args) {
    auto p = Start(args);
    exit_code_ = p->ExitCode(kGuard);
    return p;
  }

  // The files the frames give, decoded as a VCDU recording, and its exit status: 3, as
  // the first frames leave the images unfinished.
  std::map<std::string, std::vector<uint8_t>> Expected(const std::vector<uint8_t>& frames) {
    lrit_test::WriteBytes(dir_ / "sent.vcdu", frames);
    const auto p = Run({"-f", "vcdu", "-o", (dir_ / "expected").string(), "sent.vcdu"});
    EXPECT_EQ(exit_code_, 3) << p->errors();
    expected_exit_ = exit_code_;
    auto files = lrit_test::FilesIn(dir_ / "expected");
    EXPECT_GE(files.size(), 4u);  // the administrative message, a service file, images
    return files;
  }

  fs::path dir_;
  int exit_code_ = -1, expected_exit_ = -1;
};

class IqRecordings : public IqDecode, public ::testing::WithParamInterface<radio> {};

// Every file the frames give, byte for byte, and every frame in --record, the very first
// ones included (the carrier search's samples are demodulated too); the signal's figures
// in --stats.
TEST_P(IqRecordings, GiveTheFilesOfTheFramesAndRecordEveryFrame) {
  const radio& r = GetParam();
  const std::vector<uint8_t> frames = SampleFrames(r.frames);
  const auto expected = Expected(frames);
  lrit_test::WriteBytes(dir_ / "in.iq", Samples(frames, r, r.format));
  const auto p = Run(Demodulating(r, "in.iq") + std::vector<std::string>{"-o", "out", "--record",
                                                                         "frames.vcdu", "--stats",
                                                                         "stats.json"});
  ASSERT_EQ(exit_code_, expected_exit_) << p->errors();
  EXPECT_EQ(lrit_test::FilesIn(dir_ / "out"), expected);
  EXPECT_EQ(lrit_test::ReadBytes(dir_ / "frames.vcdu"), frames);
  EXPECT_NE(p->errors().find(std::string("demodulating in.iq: ") + r.downlink), std::string::npos)
      << p->errors();

  const json stats = json::parse(lrit_test::ReadText(dir_ / "stats.json"));
  EXPECT_EQ(stats["coding"]["frames"], r.frames);
  const json& signal = stats["signal"];
  EXPECT_EQ(signal["lock"], "locked");
  const double seconds = static_cast<double>(fs::file_size(dir_ / "in.iq")) / 2 / r.sample_rate;
  EXPECT_NEAR(signal["carrier_offset_hz"].get<double>(), 5000 + 100 * seconds, 150);  // drifted
  EXPECT_NEAR(signal["clock_offset_ppm"].get<double>(), 40, 15);
  EXPECT_NEAR(signal["esn0_db"].get<double>(), 6, 1.5);
  EXPECT_EQ(signal["acquisitions"], 1);
  EXPECT_EQ(signal["overruns"], 0);
  EXPECT_EQ(2 * signal["samples"].get<uint64_t>(), fs::file_size(dir_ / "in.iq"));  // 8-bit I and Q
}

INSTANTIATE_TEST_SUITE_P(Downlinks, IqRecordings, ::testing::Values(kHrit, kGk2a),
                         [](const ::testing::TestParamInfo<radio>& param) {
                           std::string name =
                               std::string(param.param.downlink) + "_" + param.param.format;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

// Samples written into a FIFO in pieces that end anywhere, named by --iq and then as
// standard input ('-'): the files come while the writer still holds the FIFO open, and
// are those of the frames once it closes.
TEST_F(IqDecode, FromAFifoAndFromStandardInput) {
  const std::vector<uint8_t> frames = SampleFrames(kHrit.frames);
  const auto expected = Expected(frames);
  const std::vector<uint8_t> samples = Samples(frames, kHrit, kHrit.format);
  const fs::path fifo = dir_ / "iq.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string fifo_name = fifo.string();
  for (const bool standard_input : {false, true}) {
    SCOPED_TRACE(standard_input ? "standard input" : "FIFO");
    const std::string out = standard_input ? "out-stdin" : "out-fifo";
    auto p = standard_input
                 ? Start(Demodulating(kHrit, "-") + std::vector<std::string>{"-o", out}, {},
                         [fifo_name] {
                           const int fd = open(fifo_name.c_str(), O_RDONLY);
                           if (fd < 0 || dup2(fd, 0) < 0) _exit(126);
                           close(fd);
                         })
                 : Start(Demodulating(kHrit, fifo_name) + std::vector<std::string>{"-o", out});
    const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    for (size_t at = 0; at < samples.size();) {
      const size_t n = std::min<size_t>(samples.size() - at, 77777);
      ASSERT_EQ(write(writer, samples.data() + at, n), static_cast<ssize_t>(n));
      at += n;
    }
    // The first file (complete in the first frames) comes while the writer is there.
    const fs::path first = dir_ / out / expected.begin()->first;
    EXPECT_TRUE(p->WaitUntil(
        [&] {
          return fs::exists(first) && fs::file_size(first) == expected.begin()->second.size();
        },
        kGuard))
        << p->errors();
    close(writer);
    EXPECT_EQ(p->ExitCode(kGuard), expected_exit_) << p->errors();
    EXPECT_EQ(lrit_test::FilesIn(dir_ / out), expected);
    EXPECT_NE(p->errors().find(standard_input ? "demodulating standard input"
                                              : "demodulating " + fifo_name),
              std::string::npos)
        << p->errors();
  }
}

// --record-iq keeps every sample as cs16, which --iq-format cs16 reads back to the same
// files; --record-iq-limit stops the recording (and says so), not the decoding.
TEST_F(IqDecode, RecordIqReadsBackAndStopsAtItsLimit) {
  const std::vector<uint8_t> frames = SampleFrames(kHrit.frames);
  const auto expected = Expected(frames);
  lrit_test::WriteBytes(dir_ / "in.cs8", Samples(frames, kHrit, "cs8"));
  const uint64_t samples = fs::file_size(dir_ / "in.cs8") / 2;

  auto p = Run(Demodulating(kHrit, "in.cs8") +
               std::vector<std::string>{"-o", "out", "--record-iq", "kept.cs16"});
  ASSERT_EQ(exit_code_, expected_exit_) << p->errors();
  EXPECT_EQ(lrit_test::FilesIn(dir_ / "out"), expected);
  EXPECT_EQ(fs::file_size(dir_ / "kept.cs16"), 4 * samples);
  EXPECT_EQ(p->errors().find("limit"), std::string::npos) << p->errors();

  radio cs16 = kHrit;
  cs16.format = "cs16";
  p = Run(Demodulating(cs16, "kept.cs16") + std::vector<std::string>{"-o", "again"});
  ASSERT_EQ(exit_code_, expected_exit_) << p->errors();
  EXPECT_EQ(lrit_test::FilesIn(dir_ / "again"), expected);

  p = Run(Demodulating(kHrit, "in.cs8") + std::vector<std::string>{"-o", "bounded", "--record-iq",
                                                                   "short.cs16",
                                                                   "--record-iq-limit", "100000"});
  ASSERT_EQ(exit_code_, expected_exit_) << p->errors();
  EXPECT_EQ(lrit_test::FilesIn(dir_ / "bounded"), expected);
  EXPECT_LE(fs::file_size(dir_ / "short.cs16"), 100000u);
  EXPECT_GT(fs::file_size(dir_ / "short.cs16"), 100000u - 16384u * 4);
  EXPECT_EQ(fs::file_size(dir_ / "short.cs16") % 4, 0u);
  EXPECT_NE(p->errors().find("--record-iq 'short.cs16' reached its limit of 100000 bytes"),
            std::string::npos)
      << p->errors();
}

struct refused_case {
  std::vector<std::string> args;  // input: after the program's name
  const char* told;               // expected on standard error
};

void PrintTo(const refused_case& c, std::ostream* os) {
  for (const std::string& a : c.args) *os << a << " ";
}

class IqRefused : public IqDecode, public ::testing::WithParamInterface<refused_case> {};

// Exit 2 and the reason, with nothing written: no output folder, no recording, and the
// input never truncated by --record-iq.
TEST_P(IqRefused, EndsTheRunWithTheReason) {
  const std::vector<uint8_t> samples(40000, 3);
  lrit_test::WriteBytes(dir_ / "in.cs8", samples);
  lrit_test::WriteBytes(dir_ / "in.vcdu", std::vector<uint8_t>(892 * 2, 0));
  const auto p = Run(GetParam().args + std::vector<std::string>{"-o", "out"});
  EXPECT_EQ(exit_code_, 2) << p->errors();
  EXPECT_NE(p->errors().find(GetParam().told), std::string::npos) << p->errors();
  EXPECT_EQ(lrit_test::ReadBytes(dir_ / "in.cs8"), samples);
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  EXPECT_FALSE(fs::exists(dir_ / "kept.cs16"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IqRefused,
    ::testing::Values(
        refused_case{{"--iq", "in.cs8", "--sample-rate", "2.4e6"},
                     "samples need --downlink: goes-hrit, gk2a-lrit or goes-lrit"},
        refused_case{{"--iq", "in.cs8", "--downlink", "goes-hrit"},
                     "samples need --sample-rate HZ"},
        refused_case{{"--iq", "in.cs8", "--downlink", "gk2a-lrit", "--sample-rate", "192000"},
                     "--sample-rate 192000 gives 1.5 samples a symbol of gk2a-lrit: give 2 to 24"},
        refused_case{{"--iq", "in.cs8", "--downlink", "gk2a-lrit", "--sample-rate", "3.84e6"},
                     "--sample-rate 3840000 gives 30 samples a symbol of gk2a-lrit: give 2 to 24"},
        refused_case{
            {"--iq", "in.cs8", "--downlink", "goes-hrit", "--sample-rate", "2.4e6", "in.vcdu"},
            "--iq is the input: it takes no recordings, --subscribe, --udp or --format"},
        refused_case{
            {"--sdr", "driver=lritfile", "--downlink", "goes-hrit", "--sample-rate", "2.4e6"},
            "--sdr needs --frequency HZ"},
        refused_case{{"--iq", "in.cs8", "--downlink", "goes-hrit", "--sample-rate", "2.4e6",
                      "--record-iq", "./in.cs8"},
                     "--record-iq './in.cs8' is an input of this run"},
        refused_case{{"--sample-rate", "2.4e6", "in.vcdu"},
                     "the sample and device options are for --iq or --sdr"},
        refused_case{{"--record-iq", "kept.cs16", "in.vcdu"},
                     "the sample and device options are for --iq or --sdr"},
        refused_case{{"--bias-tee", "in.vcdu"},
                     "the sample and device options are for --iq or --sdr"}));

#ifdef LRIT_SOAPY_MODULES
// An SDR through SoapySDR and the tests' stand-in device (driver "lritfile"), which plays
// a file and fails at its end as a device pulled from its port does: every frame comes in
// and gives the files; the device's loss is reported and it is opened again (playing
// silence this time, so that no frame comes twice); SIGTERM ends the run cleanly.
TEST_F(IqDecode, SdrGivesTheFilesAndComesBackAfterGoingAway) {
  const std::vector<uint8_t> frames = SampleFrames(kHrit.frames);
  const auto expected = Expected(frames);
  lrit_test::WriteBytes(dir_ / "air.cf32", Samples(frames, kHrit, "cf32"));
  lrit_test::WriteBytes(dir_ / "quiet.cf32", std::vector<uint8_t>(8 * 4096, 0));
  const std::string device = "driver=lritfile,file=" + (dir_ / "air.cf32").string() +
                             ",again=" + (dir_ / "quiet.cf32").string();
  const std::string root = (dir_ / "soapy-root").string();
  auto p = Start({"--sdr", device, "--frequency", "1694.1e6", "--sample-rate", "2.4e6",
                  "--downlink", "goes-hrit", "-o", "out", "--record", "frames.vcdu"},
                 {{"SOAPY_SDR_PLUGIN_PATH", LRIT_SOAPY_MODULES}, {"SOAPY_SDR_ROOT", root.c_str()}});
  const fs::path recorded = dir_ / "frames.vcdu";
  EXPECT_TRUE(p->WaitUntil(
      [&] { return fs::exists(recorded) && fs::file_size(recorded) >= frames.size(); }, kGuard))
      << p->errors();
  EXPECT_TRUE(
      p->WaitUntil([&] { return p->errors().find("open again") != std::string::npos; }, kGuard))
      << p->errors();
  EXPECT_NE(p->errors().find("SDR " + device + " lost ("), std::string::npos) << p->errors();
  EXPECT_NE(p->errors().find("stop with Ctrl+C"), std::string::npos) << p->errors();
  p->Signal(SIGTERM);
  EXPECT_EQ(p->ExitCode(kGuard), expected_exit_) << p->errors();
  EXPECT_EQ(lrit_test::ReadBytes(recorded), frames);
  EXPECT_EQ(lrit_test::FilesIn(dir_ / "out"), expected);
}
#endif

}  // namespace
