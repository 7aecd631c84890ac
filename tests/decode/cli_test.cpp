// End to end: lrit-decode, run as a user runs it, on the bundled sample recording.
//
// The expected files' checksums (samples/sample.sha256) were written by the sample's
// generator from the images it made, not by any decoder, so the golden test checks the
// whole chain: frames, packets, header parsing, file output and Rice decompression.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/emulator.h"
#include "tests/support/files.h"
#include "tests/support/rice_test_data.h"
#include "devtools/sample/imagery.h"
#include "devtools/sample/sha256.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const fs::path kSamples = LRIT_SAMPLES_DIR;

using lrit_test::ReadManifest;
using lrit_test::ReadText;

std::map<std::string, std::string> ChecksumsOf(const fs::path& dir) {
  std::map<std::string, std::string> sums;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file())
      sums[entry.path().filename().string()] = sample::Sha256Hex(lrit_test::ReadBytes(entry.path()));
  return sums;
}

// Expects `dir` to hold exactly the files of the manifest, with its checksums.
void ExpectFiles(const fs::path& dir, const std::map<std::string, std::string>& expected,
                 const std::string& context) {
  const std::map<std::string, std::string> actual = ChecksumsOf(dir);
  for (const auto& [name, sum] : expected) {
    const auto it = actual.find(name);
    if (it == actual.end())
      ADD_FAILURE() << "missing: " << name << "\n" << context;
    else
      EXPECT_EQ(it->second, sum) << "wrong content: " << name;
  }
  for (const auto& [name, sum] : actual)
    if (expected.count(name) == 0) ADD_FAILURE() << "unexpected file: " << name;
}

struct Result {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class DecodeCli : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->name());
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = fs::temp_directory_path() /
           ("lrit-decode-test-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs lrit-decode with `args`, standard output and error captured; standard input is
  // `stdin_path` (a terminal when it is "TTY").
  Result Run(const std::vector<std::string>& args, const std::string& stdin_path = "/dev/null") {
    std::vector<std::string> argv_strings = lrit_test::Command(LRIT_DECODE_PATH);
    // ctest runs some of these tests again with a thread count of its choosing.
    if (const char* threads = std::getenv("LRIT_TEST_THREADS"); threads != nullptr)
      argv_strings.insert(argv_strings.end(), {"--threads", threads});
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int terminal = -1;
    std::string input = stdin_path;
    if (input == "TTY") {
      // A pseudo-terminal, as when a user types the command without a recording.
      terminal = posix_openpt(O_RDWR | O_NOCTTY);
      if (terminal >= 0 && grantpt(terminal) == 0 && unlockpt(terminal) == 0)
        input = ptsname(terminal);
    }
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY | O_NOCTTY,
                                     0);
    pid_t pid = 0;
    Result r;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (terminal >= 0) close(terminal);
    r.out = ReadText(out);
    r.err = ReadText(err);
    return r;
  }

  fs::path dir_;
};

TEST_F(DecodeCli, SampleDecodesToTheExpectedFiles) {
  const std::map<std::string, std::string> expected = ReadManifest(kSamples / "sample.sha256");
  ASSERT_GE(expected.size(), 5u);
  const Result r =
      Run({"--output-dir", (dir_ / "out").string(), (kSamples / "sample.units").string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("file '"), std::string::npos) << r.err;  // no file errors, none left open
  ExpectFiles(dir_ / "out", expected, r.err);
}

// Recordings made from the sample in each format, and the ways a run can go wrong.
struct CliCase {
  const char* name;
  // input: writes the recordings into the directory and returns the arguments after
  // the options (usually the recording paths).
  std::function<std::vector<std::string>(const fs::path& dir)> recordings;
  std::vector<std::string> options;  // input: options before the recordings; "OUT" is
                                     // replaced by the test's output directory
  int exit_code;                     // expected: exit status
  const char* message;               // expected: text in standard error (or output)
  bool sample_files;                 // expected: the output directory holds exactly the
                                     // sample's files (otherwise: nothing is checked,
                                     // or it is empty when exit_code is 2)
  const char* stdin_from = nullptr;  // input: standard input: "rec" (the test's recording),
                                     // "TTY" (a terminal); /dev/null otherwise
  const char* out_sub = "";          // expected: the files are in this folder of OUT
  const char* only_file = nullptr;   // expected: the output holds just this sample file
};

void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

Bytes Sample() { return lrit_test::ReadBytes(kSamples / "sample.units"); }

// The sample's units as 892-byte VCDUs (units carry the VCDU in their first 892 bytes).
Bytes AsVcdus(const Bytes& units) {
  Bytes out;
  for (size_t at = 0; at + 1024 <= units.size(); at += 1024)
    out.insert(out.end(), units.begin() + static_cast<ptrdiff_t>(at),
               units.begin() + static_cast<ptrdiff_t>(at + 892));
  return out;
}

// The sample's units as CADUs: sync marker, then 1020 bytes of VCDU and check symbols.
Bytes AsCadus(const Bytes& units) {
  Bytes out;
  for (size_t at = 0; at + 1024 <= units.size(); at += 1024) {
    out.insert(out.end(), {0x1A, 0xCF, 0xFC, 0x1D});
    out.insert(out.end(), units.begin() + static_cast<ptrdiff_t>(at),
               units.begin() + static_cast<ptrdiff_t>(at + 1020));
  }
  return out;
}

// Bytes without any structure, the same on every run.
Bytes Noise(size_t size) {
  Bytes b(size);
  uint32_t x = 2463534242u;
  for (uint8_t& v : b) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    v = static_cast<uint8_t>(x >> 24);
  }
  return b;
}

std::vector<std::string> One(const fs::path& dir, const Bytes& bytes) {
  lrit_test::WriteBytes(dir / "rec", bytes);
  return {(dir / "rec").string()};
}

// Index of the first fill frame (VC 63) of the sample.
size_t FirstFill(const Bytes& units) {
  for (size_t at = 0; at + 1024 <= units.size(); at += 1024)
    if ((units[at + 1] & 0x3F) == 63) return at / 1024;
  return 0;
}

// The sample with a frame of another spacecraft (GK-2A's id, 195) or of another VCDU
// version (00) after every fifth of its own, alternately: copies of that frame, so that any
// of them reaching the frame walk would repeat its packets.
Bytes WithForeignFrames(const Bytes& units) {
  Bytes out;
  int inserted = 0;
  for (size_t at = 0, i = 0; at + 1024 <= units.size(); at += 1024, ++i) {
    const auto unit = units.begin() + static_cast<ptrdiff_t>(at);
    out.insert(out.end(), unit, unit + 1024);
    if (i % 5 != 4) continue;
    Bytes foreign(unit, unit + 1024);
    if (inserted++ % 2 == 0) {
      foreign[0] = static_cast<uint8_t>((foreign[0] & 0xC0) | (195 >> 2));
      foreign[1] = static_cast<uint8_t>(((195 & 3) << 6) | (foreign[1] & 0x3F));
    } else {
      foreign[0] &= 0x3F;
    }
    out.insert(out.end(), foreign.begin(), foreign.end());
  }
  return out;
}

const CliCase kCliCases[] = {
    {"vcdu", [](const fs::path& d) { return One(d, AsVcdus(Sample())); },
     {"--format", "vcdu", "--output-dir", "OUT"}, 0, "frames read", true},
    {"cadu", [](const fs::path& d) { return One(d, AsCadus(Sample())); },
     {"--format=cadu", "--output-dir=OUT"}, 0, "frames read", true},
    // A CADU whose marker is damaged is skipped; here it is a fill frame, so no file suffers.
    {"cadu_bad_marker",
     [](const fs::path& d) {
       Bytes b = AsCadus(Sample());
       b[FirstFill(Sample()) * 1024] ^= 0xFF;
       return One(d, b);
     },
     {"--format", "cadu", "--output-dir", "OUT"}, 0, "sync marker", true},
    {"trailing_partial_record",
     [](const fs::path& d) {
       Bytes b = Sample();
       b.insert(b.end(), 500, 0x42);
       return One(d, b);
     },
     {"--output-dir", "OUT"}, 0, "partial frame of 500 bytes", true},
    // Two recordings split at a frame boundary in the middle of files: one stream.
    {"two_recordings",
     [](const fs::path& d) {
       const Bytes b = Sample();
       const size_t cut = (b.size() / 1024 / 2) * 1024;
       lrit_test::WriteBytes(d / "a", Bytes(b.begin(), b.begin() + static_cast<ptrdiff_t>(cut)));
       lrit_test::WriteBytes(d / "b", Bytes(b.begin() + static_cast<ptrdiff_t>(cut), b.end()));
       return std::vector<std::string>{(d / "a").string(), (d / "b").string()};
     },
     {"--output-dir", "OUT"}, 0, "frames read", true},
    // A missing output folder is made, with its parents.
    {"missing_output_dir_is_created", [](const fs::path& d) { return One(d, Sample()); },
     {"--output-dir", "OUT/new/deeper"}, 0, "frames read", true, nullptr, "new/deeper"},
    {"output_dir_under_a_file", [](const fs::path& d) { return One(d, Sample()); },
     {"--output-dir", "DIR/rec/sub"}, 2, "cannot create output directory", false},
    {"missing_recording",
     [](const fs::path& d) { return std::vector<std::string>{(d / "nothing.units").string()}; },
     {"--output-dir", "OUT"}, 2, "cannot open recording", false},
    // Inputs are checked before the output folder is made: nothing is left behind.
    {"missing_recording_makes_no_output_folder",
     [](const fs::path& d) { return std::vector<std::string>{(d / "nothing.units").string()}; },
     {"--output-dir", "OUT/new"}, 2, "cannot open recording", false},
    // One unreadable recording among good ones: nothing is decoded at all.
    {"directory_as_recording",
     [](const fs::path& d) {
       std::vector<std::string> args = One(d, Sample());
       args.push_back(d.string());
       return args;
     },
     {"--output-dir", "OUT"}, 2, "is a directory", false},
    {"unknown_format", [](const fs::path& d) { return One(d, Sample()); },
     {"--format", "hrit", "--output-dir", "OUT"}, 2, "unknown format", false},
    {"no_recording_on_a_terminal", [](const fs::path&) { return std::vector<std::string>{}; },
     {"--output-dir", "OUT"}, 2, "no recording", false, "TTY"},
    // Any number of decompression threads gives the sample's files, byte for byte.
    {"one_thread", [](const fs::path& d) { return One(d, Sample()); },
     {"--threads", "1", "--output-dir", "OUT"}, 0, "frames read", true},
    {"five_threads", [](const fs::path& d) { return One(d, Sample()); },
     {"--threads=5", "--output-dir", "OUT"}, 0, "frames read", true},
    {"zero_threads", [](const fs::path& d) { return One(d, Sample()); },
     {"--threads", "0", "--output-dir", "OUT"}, 2, "give a number of threads from 1 to 64", false},
    {"threads_not_a_number", [](const fs::path& d) { return One(d, Sample()); },
     {"--threads", "2x", "--output-dir", "OUT"}, 2, "--threads '2x'", false},
    // --http on a recording file: the same files; a bad address or threshold decodes nothing.
    {"http_any_free_port", [](const fs::path& d) { return One(d, Sample()); },
     {"--http", "127.0.0.1:0", "--output-dir", "OUT"}, 0, "dashboard on http://127.0.0.1:", true},
    // The products' folder is made before the station serves it.
    {"http_serves_a_new_products_folder", [](const fs::path& d) { return One(d, Sample()); },
     {"--http", "127.0.0.1:0", "--products", "DIR/new/products", "--output-dir", "OUT"}, 0,
     "products: 5 written", true},
    {"http_port_out_of_range", [](const fs::path& d) { return One(d, Sample()); },
     {"--http", "65536", "--output-dir", "OUT"}, 2, "--http '65536': give [HOST:]PORT", false},
    // 192.0.2.1 (TEST-NET-1, RFC 5737) is no address of this machine.
    {"http_not_an_address_here", [](const fs::path& d) { return One(d, Sample()); },
     {"--http", "192.0.2.1:8080", "--output-dir", "OUT"}, 2, "cannot listen on", false},
    {"no_input_after_under_a_second", [](const fs::path& d) { return One(d, Sample()); },
     {"--no-input-after", "0.5", "--output-dir", "OUT"}, 2, "--no-input-after '0.5'", false},
    {"stalled_after_not_a_number", [](const fs::path& d) { return One(d, Sample()); },
     {"--stalled-after", "ten", "--output-dir", "OUT"}, 2, "--stalled-after 'ten'", false},
    {"help", [](const fs::path&) { return std::vector<std::string>{}; },
     {"--help"}, 0, "Usage: lrit-decode [OPTION]... [RECORDING]...", false},
    {"version", [](const fs::path&) { return std::vector<std::string>{}; },
     {"--version"}, 0, "lrit-decode " LRIT_VERSION_TEXT "\n", false},

    // The format of each recording is told from its first records.
    {"detects_units", [](const fs::path& d) { return One(d, Sample()); },
     {"--output-dir", "OUT"}, 0, "format units detected", true},
    {"detects_vcdu", [](const fs::path& d) { return One(d, AsVcdus(Sample())); },
     {"--output-dir", "OUT"}, 0, "format vcdu detected", true},
    {"detects_cadu", [](const fs::path& d) { return One(d, AsCadus(Sample())); },
     {"-f", "auto", "--output-dir", "OUT"}, 0, "format cadu detected", true},
    {"random_bytes_fit_no_format", [](const fs::path& d) { return One(d, Noise(300000)); },
     {"--output-dir", "OUT"}, 2, "not a recording of frames", false},
    {"too_short_to_tell", [](const fs::path& d) { return One(d, Bytes(500, 0x40)); },
     {"--output-dir", "OUT"}, 2, "too short to tell its format", false},
    // A format given that the recording plainly is not: told, with the one it looks like.
    {"units_given_vcdu", [](const fs::path& d) { return One(d, AsVcdus(Sample())); },
     {"-f", "units", "-o", "OUT"}, 2, "not look like a units recording", false},
    {"units_given_cadu", [](const fs::path& d) { return One(d, AsCadus(Sample())); },
     {"-f", "units", "-o", "OUT"}, 2, "records start with the sync marker 1A CF FC 1D; it looks like 1024-byte CADUs (--format cadu)", false},
    {"vcdu_given_units", [](const fs::path& d) { return One(d, Sample()); },
     {"-f", "vcdu", "-o", "OUT"}, 2, "not look like a vcdu recording", false},
    {"vcdu_given_cadu", [](const fs::path& d) { return One(d, AsCadus(Sample())); },
     {"-f", "vcdu", "-o", "OUT"}, 2, "it looks like 1024-byte CADUs (--format cadu)", false},
    {"cadu_given_units", [](const fs::path& d) { return One(d, Sample()); },
     {"-f", "cadu", "-o", "OUT"}, 2, "it looks like 1024-byte units (--format units)", false},
    {"cadu_given_vcdu", [](const fs::path& d) { return One(d, AsVcdus(Sample())); },
     {"-f", "cadu", "-o", "OUT"}, 2, "it looks like 892-byte VCDUs (--format vcdu)", false},
    {"units_given_random_bytes", [](const fs::path& d) { return One(d, Noise(300000)); },
     {"-f", "units", "-o", "OUT"}, 2, "it looks like none of the formats", false},
    // A wrong recording after a good one stops the run before anything is written.
    {"wrong_second_recording",
     [](const fs::path& d) {
       std::vector<std::string> args = One(d, Sample());
       lrit_test::WriteBytes(d / "cadus", AsCadus(Sample()));
       args.push_back((d / "cadus").string());
       return args;
     },
     {"-f", "units", "-o", "OUT"}, 2, "does not look like a units recording", false},

    // Standard input, and the conventions of the command line.
    {"dash_is_standard_input", [](const fs::path& d) { One(d, AsVcdus(Sample())); return std::vector<std::string>{"-"}; },
     {"-o", "OUT"}, 0, "standard input: format vcdu detected", true, "rec"},
    {"no_recording_reads_a_redirected_standard_input",
     [](const fs::path& d) { One(d, AsCadus(Sample())); return std::vector<std::string>{}; },
     {"-o", "OUT"}, 0, "format cadu detected", true, "rec"},
    {"options_after_the_recording", [](const fs::path& d) { return One(d, AsCadus(Sample())); },
     {}, 0, "frames read", true},  // the options follow: see Runs
    {"short_options", [](const fs::path& d) { return One(d, AsVcdus(Sample())); },
     {"-f", "vcdu", "-o", "OUT"}, 0, "frames read", true},
    {"missing_value", [](const fs::path& d) { One(d, Sample()); return std::vector<std::string>{}; },
     {"DIR/rec", "-o"}, 2, "option '-o' needs a value", false},
    {"unknown_option", [](const fs::path& d) { return One(d, Sample()); },
     {"--bogus", "-o", "OUT"}, 2, "unknown option '--bogus'", false},
    // --vcid: only the channels asked for; the others are skipped and counted.
    {"vcid_one_channel", [](const fs::path& d) { return One(d, Sample()); },
     {"--vcid", "1-2,5", "-o", "OUT"}, 0, "frames of channels left out by --vcid skipped", false,
     nullptr, "", "IMG_FD_047_IR105_20190722_000006_01.lrit"},
    {"vcid_bad_range", [](const fs::path& d) { return One(d, Sample()); },
     {"--vcid", "5-2", "-o", "OUT"}, 2, "--vcid '5-2'", false},
    {"vcid_past_62", [](const fs::path& d) { return One(d, Sample()); },
     {"--vcid", "0,63", "-o", "OUT"}, 2, "channels 0 to 62", false},
    // Frames of another spacecraft or version are skipped and counted; the stream's own
    // files come out as ever.
    {"other_spacecraft_and_version_rejected",
     [](const fs::path& d) { return One(d, WithForeignFrames(Sample())); },
     {"-o", "OUT"}, 0, "lrit-decode: 50 frames of another spacecraft or version rejected\n",
     true},
    // A publisher whose host cannot be found is a usage error at once, not a publisher
    // dialled for ever.
    {"subscribe_unknown_host", [](const fs::path&) { return std::vector<std::string>{}; },
     {"--subscribe", "tcp://nosuchhost.invalid:5004", "-o", "OUT"}, 2,
     "host 'nosuchhost.invalid' not found", false},
    {"subscribe_port_out_of_range", [](const fs::path&) { return std::vector<std::string>{}; },
     {"--subscribe", "tcp://127.0.0.1:99999", "-o", "OUT"}, 2, "give a port from 1 to 65535",
     false},
    {"live_stream_with_a_recording", [](const fs::path& d) { return One(d, Sample()); },
     {"--subscribe", "tcp://127.0.0.1:9", "-o", "OUT"}, 2, "takes no recordings", false},
    {"subscribe_and_udp", [](const fs::path&) { return std::vector<std::string>{}; },
     {"--subscribe", "tcp://127.0.0.1:9", "--udp", "9", "-o", "OUT"}, 2,
     "cannot be used together", false},
    {"udp_bad_address", [](const fs::path&) { return std::vector<std::string>{}; },
     {"--udp", "127.0.0.1:", "-o", "OUT"}, 2, "use [HOST:]PORT", false},
    // Ports the system would take modulo 65536 (99999 is 34463, 65536 any free port), and
    // names a port cannot have: refused at start-up, before any folder is made.
    {"udp_port_past_65535", [](const fs::path&) { return std::vector<std::string>{}; },
     {"--udp", "99999", "-o", "OUT/new"}, 2, "port '99999' is not a port number from 1 to 65535",
     false},
    {"udp_port_65536", [](const fs::path&) { return std::vector<std::string>{}; },
     {"--udp", "127.0.0.1:65536", "-o", "OUT"}, 2, "port '65536' is not a port number", false},
    {"udp_port_negative", [](const fs::path&) { return std::vector<std::string>{}; },
     {"--udp", "-1", "-o", "OUT"}, 2, "port '-1' is not a port number", false},
    {"udp_host_that_does_not_resolve", [](const fs::path&) { return std::vector<std::string>{}; },
     {"--udp", "nosuchhost.invalid:5004", "-o", "OUT/new"}, 2, "--udp 'nosuchhost.invalid:5004'",
     false},
};

class DecodeCliTable : public DecodeCli, public ::testing::WithParamInterface<CliCase> {};

TEST_P(DecodeCliTable, Runs) {
  const CliCase& c = GetParam();
  std::vector<std::string> args;
  for (std::string option : c.options) {
    if (const size_t at = option.find("OUT"); at != std::string::npos)
      option.replace(at, 3, (dir_ / "out").string());
    if (const size_t at = option.find("DIR"); at != std::string::npos)
      option.replace(at, 3, dir_.string());
    args.push_back(option);
  }
  for (const std::string& r : c.recordings(dir_)) args.push_back(r);
  if (c.options.empty()) args.insert(args.end(), {"--format", "cadu", "-o", (dir_ / "out").string()});
  const Result r = Run(args, c.stdin_from == nullptr          ? "/dev/null"
                             : std::string(c.stdin_from) == "TTY" ? "TTY"
                                                                  : (dir_ / c.stdin_from).string());
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  EXPECT_NE((r.err + r.out).find(c.message), std::string::npos) << r.err << r.out;
  if (c.sample_files) {
    ExpectFiles(dir_ / "out" / c.out_sub, ReadManifest(kSamples / "sample.sha256"), r.err);
  } else if (c.only_file != nullptr) {
    const auto all = ReadManifest(kSamples / "sample.sha256");
    ExpectFiles(dir_ / "out", {{c.only_file, all.at(c.only_file)}}, r.err);
  } else if (c.exit_code == 2) {
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeCliTable, ::testing::ValuesIn(kCliCases),
                         [](const auto& test) { return std::string(test.param.name); });

// --help names every option, so that nothing the program takes is left undocumented.
TEST_F(DecodeCli, HelpNamesEveryOption) {
  const Result r = Run({"-h"});
  EXPECT_EQ(r.exit_code, 0);
  for (const char* option : {"-f, --format", "-o, --output-dir", "-h, --help", "--version",
                             "--vcid LIST", "--subscribe URL", "--udp [HOST:]PORT", "auto",
                             "units", "vcdu", "cadu", "'-'", "Exit status"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

// A file that cannot be created is reported with its channel and name, the other files
// are still rebuilt, and the run fails.
TEST_F(DecodeCli, UnwritableFileIsReportedAndFailsTheRun) {
  const std::map<std::string, std::string> expected = ReadManifest(kSamples / "sample.sha256");
  // A directory in the way makes the file impossible to create, even for root.
  fs::create_directory(dir_ / "out" / "ADMIN_MSG_20190722_000000.lrit");
  const Result r =
      Run({"--output-dir", (dir_ / "out").string(), (kSamples / "sample.units").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("VC 0: file 'ADMIN_MSG_20190722_000000.lrit'"), std::string::npos) << r.err;
  std::map<std::string, std::string> others = expected;
  // The file is whole, beside the directory under a name of its own.
  others["ADMIN_MSG_20190722_000000.lrit.part"] = others["ADMIN_MSG_20190722_000000.lrit"];
  others.erase("ADMIN_MSG_20190722_000000.lrit");
  ExpectFiles(dir_ / "out", others, r.err);
}

// A recording that stops in the middle of files: they are closed as capture's shutdown
// closes them, named in a message, and keep what arrived under their names; the run ends
// with 3, as they are not whole.
TEST_F(DecodeCli, FilesCutOffByTheEndOfTheRecordingAreClosedAndNamed) {
  const Bytes b = Sample();
  const Bytes half(b.begin(), b.begin() + static_cast<ptrdiff_t>(b.size() / 1024 / 2 * 1024));
  lrit_test::WriteBytes(dir_ / "half", half);
  const Result r = Run({"--output-dir", (dir_ / "out").string(), (dir_ / "half").string()});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  const std::string name = "IMG_FD_047_IR105_20190722_000006_01.lrit";
  EXPECT_NE(r.err.find("VC 2: file '" + name + "' left unfinished"), std::string::npos) << r.err;
  ASSERT_TRUE(fs::exists(dir_ / "out" / name));
  EXPECT_GT(fs::file_size(dir_ / "out" / name), 0u);
}

// The link figures on the clean sample: nothing lost, every file clean, in the summary and
// in the --stats file.
TEST_F(DecodeCli, CleanSampleReportsNoLoss) {
  const fs::path stats = dir_ / "stats.json";
  const Result r = Run({"--output-dir", (dir_ / "out").string(), "--stats", stats.string(),
                        (kSamples / "sample.units").string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("no frame or packet lost, no file damaged"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("': damaged ("), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "stats.json.tmp"));

  const nlohmann::json j = nlohmann::json::parse(ReadText(stats));
  EXPECT_EQ(j["finished"], true);
  EXPECT_EQ(j["input"]["frames"], 254);
  const nlohmann::json& t = j["total"];
  for (const char* key : {"frames_lost", "frames_duplicate", "crc_failures", "packets_lost",
                          "cut_short", "dropped", "packets_failed", "files_damaged",
                          "files_unfinished", "files_failed"})
    EXPECT_EQ(t[key], 0) << key;
  EXPECT_EQ(t["files_clean"], 5);
  EXPECT_EQ(j["channels"].size(), 4u);
  EXPECT_TRUE(j["damaged_files"].empty());
}

// One damaged frame of the sample: exactly the file it carried a part of is named, on
// standard error and in the --stats file, the run ends with 3, and every other file is
// rebuilt as ever.
struct DamagedFrameCase {
  const char* name;
  void (*damage)(Bytes& units, size_t frame);  // input: applied to frame 100 (VC 3)
  const char* words;                            // expected: what is said of the file
  const char* json_kind;                        // expected: one of its damage words in JSON
};

const DamagedFrameCase kDamagedFrameCases[] = {
    {"flipped_bytes",
     [](Bytes& u, size_t f) {
       for (size_t k = 300; k < 360; ++k) u[f * 1024 + k] ^= 0xFF;
     },
     "CRC failed", "crc_failed"},
    {"lost_frame",
     [](Bytes& u, size_t f) {
       u.erase(u.begin() + static_cast<ptrdiff_t>(f * 1024),
               u.begin() + static_cast<ptrdiff_t>((f + 1) * 1024));
     },
     "frames lost", "frames_lost"},
};

class DamagedFrame : public DecodeCli, public ::testing::WithParamInterface<DamagedFrameCase> {};

TEST_P(DamagedFrame, NamesExactlyTheFileOfThatFrame) {
  const DamagedFrameCase& c = GetParam();
  const std::string file = "IMG_FD_047_WV062_20190722_000006_01.lrit";
  Bytes units = Sample();
  constexpr size_t kFrame = 100;
  ASSERT_EQ(units[kFrame * 1024 + 1] & 0x3F, 3);  // the water-vapour image's channel
  c.damage(units, kFrame);
  const fs::path stats = dir_ / "stats.json";
  const Result r = Run({"--output-dir", (dir_ / "out").string(), "--stats", stats.string(),
                        One(dir_, units)[0]});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  const std::string line = "VC 3: file '" + file + "': damaged (";
  const size_t at = r.err.find(line);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_NE(r.err.substr(at, r.err.find('\n', at) - at).find(c.words), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("': damaged (", at + line.size()), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 file damaged"), std::string::npos) << r.err;

  const nlohmann::json j = nlohmann::json::parse(ReadText(stats));
  ASSERT_EQ(j["damaged_files"].size(), 1u);
  const nlohmann::json& d = j["damaged_files"][0];
  EXPECT_EQ(d["vc"], 3);
  EXPECT_EQ(d["name"], file);
  const auto& kinds = d["damage"];
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), c.json_kind), kinds.end()) << d.dump();
  EXPECT_EQ(j["total"]["files_damaged"], 1);

  std::map<std::string, std::string> others = ReadManifest(kSamples / "sample.sha256");
  others.erase(file);
  others[file] = ChecksumsOf(dir_ / "out")[file];  // present, whatever its content
  ExpectFiles(dir_ / "out", others, r.err);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedFrame, ::testing::ValuesIn(kDamagedFrameCases),
                         [](const auto& test) { return std::string(test.param.name); });

// --vcid: the frames of the channels left out are counted, in the summary and in --stats.
TEST_F(DecodeCli, FramesLeftOutByVcidAreCounted) {
  const fs::path stats = dir_ / "stats.json";
  const Result r = Run({"--vcid", "2", "-o", (dir_ / "out").string(), "--stats", stats.string(),
                        (kSamples / "sample.units").string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Channels 0, 3 and 4: 2 + 55 + 47 frames of the sample's 254 (26 of them fill).
  EXPECT_NE(r.err.find("104 frames of channels left out by --vcid skipped"), std::string::npos)
      << r.err;
  const nlohmann::json j = nlohmann::json::parse(ReadText(stats));
  EXPECT_EQ(j["input"]["frames_left_out"], 104);
  EXPECT_EQ(j["input"]["frames"], 150);
}

// A --stats file that cannot be written stops the run before anything is decoded.
TEST_F(DecodeCli, UnwritableStatsFileStopsTheRun) {
  const Result r = Run({"--output-dir", (dir_ / "out").string(), "--stats",
                        (dir_ / "none" / "stats.json").string(),
                        (kSamples / "sample.units").string()});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("--stats"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(dir_ / "out"));
}

// Inputs that hold nothing to decode end the run with status 2 and "nothing decoded",
// written nothing: empty ones, and ones too short for format detection to tell (a
// recording ending within the records it judges must be whole records of the format).
// A pipe is judged when it ends, a file before anything is written.
struct NothingCase {
  const char* name;
  Bytes (*bytes)();                  // input: what the recording holds
  const char* via;                   // input: "file", "fifo" (a FIFO named as the recording),
                                     // "stdin" (a FIFO as standard input), or a path to read
  std::vector<std::string> options;  // input: before the recording
  const char* message;               // expected: on standard error, with "nothing decoded"
};

Bytes TwoVcdusAndAFragment() {
  const Bytes v = AsVcdus(Sample());
  return Bytes(v.begin(), v.begin() + 2 * 892 + 300);
}

const NothingCase kNothingCases[] = {
    {"empty_file", [] { return Bytes(); }, "file", {}, "rec is empty: nothing decoded"},
    {"dev_null", [] { return Bytes(); }, "/dev/null", {}, "/dev/null is empty: nothing decoded"},
    {"empty_fifo", [] { return Bytes(); }, "fifo", {}, "fifo is empty: nothing decoded"},
    {"empty_pipe_on_standard_input", [] { return Bytes(); }, "stdin", {},
     "standard input is empty: nothing decoded"},
    {"empty_file_of_a_given_format", [] { return Bytes(); }, "file", {"-f", "vcdu"},
     "rec is empty: nothing decoded"},
    {"empty_fifo_of_a_given_format", [] { return Bytes(); }, "fifo", {"-f", "cadu"},
     "fifo is empty: nothing decoded"},
    // Read as units, the first two records pass the checks of their headers: the size
    // tells they are not. The message names the formats --format would take.
    {"two_vcdus_and_a_fragment", TwoVcdusAndAFragment, "file", {},
     "too short to tell its format (2084 bytes, not a whole number of frames of a format "
     "that fits): nothing decoded; if it is a recording, give --format units or --format vcdu"},
    {"two_vcdus_and_a_fragment_through_a_pipe", TwoVcdusAndAFragment, "stdin", {},
     "standard input: too short to tell its format (2084 bytes"},
};

void PrintTo(const NothingCase& c, std::ostream* os) { *os << c.name; }

class NothingToDecode : public DecodeCli, public ::testing::WithParamInterface<NothingCase> {};

TEST_P(NothingToDecode, EndsWithStatusTwo) {
  const NothingCase& c = GetParam();
  const Bytes bytes = c.bytes();
  const std::string via = c.via;
  std::vector<std::string> args = {"-o", (dir_ / "out").string()};
  args.insert(args.end(), c.options.begin(), c.options.end());
  std::string standard_input = "/dev/null";
  // A FIFO's writer: opening blocks until lrit-decode (or, for standard input, the child
  // being started) opens the other end; it writes the bytes and closes, which ends them.
  const fs::path fifo = dir_ / "fifo";
  std::thread writer;
  if (via == "file") {
    args.push_back(One(dir_, bytes)[0]);
  } else if (via == "fifo" || via == "stdin") {
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    signal(SIGPIPE, SIG_IGN);
    writer = std::thread([&] {
      const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      if (!bytes.empty()) {
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      }
      close(fd);
    });
    if (via == "fifo") {
      args.push_back(fifo.string());
    } else {
      standard_input = fifo.string();
    }
  } else {
    args.push_back(via);
  }
  const Result r = Run(args, standard_input);
  if (writer.joinable()) {
    // Should lrit-decode never have opened the FIFO, this open lets the writer go on.
    const int unblock = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (unblock >= 0) close(unblock);
  }
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nothing decoded"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(dir_ / "out"));
}

INSTANTIATE_TEST_SUITE_P(Inputs, NothingToDecode, ::testing::ValuesIn(kNothingCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Short recordings of whole records are detected by their size, and one with a fragment
// is decoded with its format given.
TEST_F(DecodeCli, ShortRecordingsOfWholeFramesAreDetected) {
  const Bytes u = Sample(), v = AsVcdus(u);
  Result r = Run({"-o", (dir_ / "out").string(), One(dir_, Bytes(u.begin(), u.begin() + 1024))[0]});
  EXPECT_NE(r.exit_code, 2) << r.err;
  EXPECT_NE(r.err.find("format units detected"), std::string::npos) << r.err;
  r = Run({"-o", (dir_ / "out").string(), One(dir_, Bytes(v.begin(), v.begin() + 2 * 892))[0]});
  EXPECT_NE(r.exit_code, 2) << r.err;
  EXPECT_NE(r.err.find("format vcdu detected"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("2 frames read"), std::string::npos) << r.err;
  r = Run({"-o", (dir_ / "out").string(), "-f", "vcdu", One(dir_, TwoVcdusAndAFragment())[0]});
  EXPECT_NE(r.exit_code, 2) << r.err;
  EXPECT_NE(r.err.find("2 frames read"), std::string::npos) << r.err;
}

// When detection fails, the message offers --format only where --format is taken: for a
// recording damaged at its start, the format named decodes it; for bytes that are no
// recording, none is offered.
TEST_F(DecodeCli, TheFormatHintNamesAFormatThatIsTaken) {
  Bytes damaged = Sample();
  // Half of the first 64 frames with VCDU version 00: too few for detection (three
  // quarters), too many for --format to refuse the recording (a third).
  for (size_t i = 0; i < 64; i += 2) damaged[i * 1024] &= 0x3F;
  const std::string rec = One(dir_, damaged)[0];
  Result r = Run({"-o", (dir_ / "out").string(), rec});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  const std::string hint = "if it is a recording damaged at its start, --format units decodes it anyway";
  ASSERT_NE(r.err.find(hint), std::string::npos) << r.err;
  r = Run({"-o", (dir_ / "out").string(), "--format", "units", rec});
  EXPECT_NE(r.exit_code, 2) << r.err;
  EXPECT_NE(r.err.find("222 frames read"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("32 frames of another spacecraft or version rejected"), std::string::npos)
      << r.err;

  r = Run({"-o", (dir_ / "out").string(), One(dir_, Noise(300000))[0]});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_NE(r.err.find("too little like any of them for --format to take it"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("decodes it anyway"), std::string::npos) << r.err;
}

// Random bytes after the first 64 frames of the sample: the frames they make up are
// rejected unless they carry the stream's version and spacecraft id (1 in 1024), and the
// few that do cannot add billions of frames lost: a counter jump beyond 2^17 frames is no
// loss.
TEST_F(DecodeCli, RandomBytesAfterRealFramesAreRejectedAndCountNoHugeLoss) {
  const Bytes u = Sample();
  Bytes recording(u.begin(), u.begin() + 64 * 1024);
  const Bytes noise = Noise(4096 * 1024);
  recording.insert(recording.end(), noise.begin(), noise.end());
  uint64_t taken = 0;
  for (size_t at = 0; at < noise.size(); at += 1024)
    taken += noise[at] >> 6 == 1 && ((noise[at] & 0x3F) << 2 | noise[at + 1] >> 6) == 0;
  const fs::path stats = dir_ / "stats.json";
  const Result r = Run({"-o", (dir_ / "out").string(), "--stats", stats.string(), One(dir_, recording)[0]});
  EXPECT_NE(r.exit_code, 2) << r.err;
  EXPECT_NE(r.err.find(std::to_string(4096 - taken) + " frames of another spacecraft or version rejected"),
            std::string::npos)
      << r.err;
  const nlohmann::json j = nlohmann::json::parse(ReadText(stats));
  EXPECT_EQ(j["input"]["frames"], 64 + taken);
  EXPECT_LE(j["total"]["frames_lost"].get<uint64_t>(), taken * (uint64_t{1} << 17)) << r.err;
}

// The manual pages' NAME line carries the one-line summary that whatis and apropos show,
// for every program installed.
TEST_F(DecodeCli, ManualPagesHaveAOneLineSummary) {
  const fs::path source = kSamples.parent_path();
  for (const char* program : {"lrit-capture", "lrit-decode", "lrit-info", "lrit-image"}) {
    SCOPED_TRACE(program);
    const fs::path page = dir_ / (std::string(program) + ".1");
    std::string emulator;  // a CMake list, as the install step has it
    for (const std::string& word : lrit_test::EmulatorWords())
      emulator += (emulator.empty() ? "" : ";") + word;
    const std::string defines[] = {
        std::string("-DMANPAGE_PROGRAM=") + LRIT_DECODE_PATH,  // any program's --help will do
        std::string("-DMANPAGE_NAME=") + program, "-DMANPAGE_VERSION=0",
        "-DMANPAGE_OUTPUT=" + page.string(), "-DMANPAGE_EMULATOR=" + emulator};
    const std::string script = (source / "cmake" / "manpage.cmake").string();
    std::vector<char*> argv = {const_cast<char*>("cmake")};
    for (const std::string& d : defines) argv.push_back(const_cast<char*>(d.c_str()));
    argv.push_back(const_cast<char*>("-P"));
    argv.push_back(const_cast<char*>(script.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, "cmake", nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string text = ReadText(page);
    const size_t name = text.find(".SH NAME\n");
    ASSERT_NE(name, std::string::npos) << text;
    const std::string line = text.substr(name + 9, text.find('\n', name + 9) - name - 9);
    const std::string lead = std::string(program) + " \\- ";
    EXPECT_EQ(line.rfind(lead, 0), 0u) << line;
    EXPECT_GT(line.size(), lead.size() + 10) << line;
  }
}

// The sample's compressed packets, decoded by libaec (the reference CCSDS 121.0 codec),
// give back the generator's images in the stored form that the expected files hold.
TEST(SampleImagery, LibaecDecodesTheCodedLinesToTheStoredSamples) {
  struct Case {
    int columns, lines, bits;  // input: image size and sample width
    sample::RiceParams params; // input: flags, J, lines per packet
  };
  const Case cases[] = {
      {560, 8, 8, {177, 32, 1}},   // the sample's infrared image
      {300, 8, 10, {177, 16, 4}},  // the sample's water vapour: 300 = 18.75 blocks
      {100, 6, 16, {1, 8, 3}},     // no preprocessing, LSB first
  };
  for (const Case& c : cases) {
    const sample::Image image = sample::EarthDisc(c.columns, c.lines, c.bits, 5);
    const int j = c.params.pixels_per_block;
    const size_t padded = static_cast<size_t>((c.columns + j - 1) / j * j);
    const size_t width = c.bits <= 8 ? 1 : 2;
    const bool msb = (c.params.flags & 16) != 0;
    for (int y = 0; y < c.lines; y += c.params.lines_per_packet) {
      Bytes coded = sample::RiceEncodeLines(image.Line(y), c.columns, c.params.lines_per_packet,
                                            c.bits, c.params);
      Bytes decoded(padded * width * c.params.lines_per_packet);
      ASSERT_GE(rice_test::DecodeWithLibaec(coded.data(), coded.size(), c.bits, j, c.columns,
                                            c.params.flags, decoded.data(), decoded.size()),
                0);
      for (int l = 0; l < c.params.lines_per_packet; ++l) {
        const Bytes expected = sample::StoredSamples(image.Line(y + l), c.columns, c.bits, msb);
        const Bytes got(decoded.begin() + static_cast<ptrdiff_t>(l * padded * width),
                        decoded.begin() + static_cast<ptrdiff_t>(l * padded * width +
                                                                  expected.size()));
        ASSERT_EQ(got, expected) << c.bits << "-bit line " << y + l;
      }
    }
  }
}

TEST(Sha256, KnownAnswers) {
  const std::string abc = "abc";
  EXPECT_EQ(sample::Sha256Hex(Bytes(abc.begin(), abc.end())),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sample::Sha256Hex(Bytes()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(sample::Sha256Hex(Bytes(two_blocks.begin(), two_blocks.end())),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace
