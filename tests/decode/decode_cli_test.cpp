// End to end: lrit-decode, run as a user runs it, on the bundled sample recording.
//
// The expected files' checksums (samples/sample.sha256) were written by the sample's
// generator from the images it made, not by any decoder, so the golden test checks the
// whole chain: frames, packets, header parsing, file output and Rice decompression.

#include <gtest/gtest.h>
#include <libaec.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tools/sample/imagery.h"
#include "tools/sample/sha256.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const fs::path kSamples = LRIT_SAMPLES_DIR;

std::string ReadText(const fs::path& path) {
  const Bytes b = lrit_test::ReadBytes(path);
  return std::string(b.begin(), b.end());
}


// name -> SHA-256, from a sha256sum listing.
std::map<std::string, std::string> ReadManifest(const fs::path& path) {
  std::map<std::string, std::string> sums;
  std::istringstream in(ReadText(path));
  std::string line;
  while (std::getline(in, line))
    if (line.size() > 66) sums[line.substr(66)] = line.substr(0, 64);
  return sums;
}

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

  // Runs lrit-decode with `args`, standard output and error captured.
  Result Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv_strings = {LRIT_DECODE_PATH};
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
    pid_t pid = 0;
    Result r;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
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
    {"missing_output_dir", [](const fs::path& d) { return One(d, Sample()); },
     {"--output-dir", "OUT/none"}, 2, "output directory", false},
    {"missing_recording",
     [](const fs::path& d) { return std::vector<std::string>{(d / "nothing.units").string()}; },
     {"--output-dir", "OUT"}, 2, "cannot open recording", false},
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
    {"no_recording", [](const fs::path&) { return std::vector<std::string>{}; },
     {"--output-dir", "OUT"}, 2, "no recording", false},
    {"help", [](const fs::path&) { return std::vector<std::string>{}; },
     {"--help"}, 0, "Usage: lrit-decode [--format units|vcdu|cadu] [--output-dir DIR] RECORDING",
     false},
};

class DecodeCliTable : public DecodeCli, public ::testing::WithParamInterface<CliCase> {};

TEST_P(DecodeCliTable, Runs) {
  const CliCase& c = GetParam();
  std::vector<std::string> args;
  for (std::string option : c.options) {
    const size_t at = option.find("OUT");
    if (at != std::string::npos) option.replace(at, 3, (dir_ / "out").string());
    args.push_back(option);
  }
  for (const std::string& r : c.recordings(dir_)) args.push_back(r);
  const Result r = Run(args);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  EXPECT_NE((r.err + r.out).find(c.message), std::string::npos) << r.err << r.out;
  if (c.sample_files) {
    ExpectFiles(dir_ / "out", ReadManifest(kSamples / "sample.sha256"), r.err);
  } else if (c.exit_code == 2) {
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeCliTable, ::testing::ValuesIn(kCliCases),
                         [](const auto& test) { return std::string(test.param.name); });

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
// closes them, named in a message, and keep what arrived; the run still succeeds.
TEST_F(DecodeCli, FilesCutOffByTheEndOfTheRecordingAreClosedAndNamed) {
  const Bytes b = Sample();
  const Bytes half(b.begin(), b.begin() + static_cast<ptrdiff_t>(b.size() / 1024 / 2 * 1024));
  lrit_test::WriteBytes(dir_ / "half", half);
  const Result r = Run({"--output-dir", (dir_ / "out").string(), (dir_ / "half").string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string name = "IMG_FD_047_IR105_20190722_000006_01.lrit";
  EXPECT_NE(r.err.find("VC 2: file '" + name + "' left unfinished"), std::string::npos) << r.err;
  ASSERT_TRUE(fs::exists(dir_ / "out" / name));
  EXPECT_GT(fs::file_size(dir_ / "out" / name), 0u);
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
      aec_stream strm{};
      strm.bits_per_sample = static_cast<unsigned>(c.bits);
      strm.block_size = static_cast<unsigned>(j);
      strm.rsi = static_cast<unsigned>(padded / j);
      strm.flags = ((c.params.flags & 32) ? AEC_DATA_PREPROCESS : 0u) | (msb ? AEC_DATA_MSB : 0u);
      strm.next_in = coded.data();
      strm.avail_in = coded.size();
      strm.next_out = decoded.data();
      strm.avail_out = decoded.size();
      ASSERT_EQ(aec_buffer_decode(&strm), AEC_OK);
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
