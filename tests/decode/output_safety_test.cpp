// lrit-decode and what it leaves on disk: segmented GOES-R images under their segment
// names, a recording that carries its own name, a closed stderr, a damaged file, files
// that are not whole, and a run killed in the middle.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/emulator.h"
#include "tests/support/files.h"
#include "devtools/sample/imagery.h"
#include "devtools/sample/sha256.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using lritgen::Bytes;
using lrit_test::ReadBytes;
using lrit_test::WriteBytes;

const fs::path kSamples = LRIT_SAMPLES_DIR;
const fs::path kTestData = LRIT_TEST_DATA_DIR;

using lrit_test::ReadText;

struct Result {
  int exit_code = -1;
  std::string err;
};

class OutputSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "lrit-safety-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Starts lrit-decode; stderr goes to `err_fd` when given, else to a file read by Wait.
  pid_t Start(const std::vector<std::string>& args, int err_fd = -1) {
    std::vector<std::string> strings = lrit_test::Command(LRIT_DECODE_PATH);
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (err_fd >= 0)
      posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    else
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir_ / "stderr.txt").c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  Result Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    Result r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = ReadText(dir_ / "stderr.txt");
    return r;
  }
  Result Run(const std::vector<std::string>& args) { return Wait(Start(args)); }
  void PeakMemoryOfBlankImages(int columns);

  fs::path Record(const std::string& name, const std::vector<lritgen::Unit>& units) {
    const fs::path p = dir_ / name;
    WriteBytes(p, lritgen::Concat(units));
    return p;
  }

  fs::path dir_;
};

std::vector<lritgen::Unit> UnitsOf(const std::vector<std::vector<Bytes>>& files, int vc = 1) {
  lritgen::Multiplexer mux(5);
  uint16_t seq = 0;
  for (const auto& segments : files)
    for (const Bytes& p : lritgen::PacketizeSegments(segments, 300, seq)) mux.Add(vc, p);
  return mux.DrainAll();
}

uint16_t Be16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

// Sixteen segments of one GOES-16 ABI image as the broadcast sends them: the real header
// records, one shared annotation, record 128 numbering the segments 0 to 15, each
// segment's own lines of the real image Rice-coded with the parameters of record 131.
TEST_F(OutputSafety, SixteenSegmentsWithOneAnnotationComeBackWhole) {
  const fs::path real = kTestData / "goes16-abi-c14-segment008.lrit";
  ASSERT_TRUE(fs::exists(real)) << real;
  const Bytes lrit = ReadBytes(real);
  const uint32_t header_length = static_cast<uint32_t>(Be16(lrit, 4)) << 16 | Be16(lrit, 6);
  ASSERT_EQ(header_length, 4714u);
  size_t structure = 0, segment = 0;
  for (size_t at = 0; at < header_length; at += Be16(lrit, at + 1)) {
    if (lrit[at] == 1) structure = at;
    if (lrit[at] == 128) segment = at;
  }
  ASSERT_NE(structure, 0u);
  ASSERT_NE(segment, 0u);
  constexpr int kColumns = 5424, kLines = 3;
  sample::RiceParams params;  // 177, 32 pixels per block, 1 line per packet: record 131
  std::vector<std::vector<Bytes>> files;
  std::map<std::string, Bytes> expected;
  const std::string annotation =
      "OR_ABI-L2-CMIPF-M3C14_G16_s20190601900310_e20190601911077_c20190601911167";
  for (int s = 0; s < 16; ++s) {
    Bytes header(lrit.begin(), lrit.begin() + header_length);
    header[segment + 5] = 0;
    header[segment + 6] = static_cast<uint8_t>(s);
    header[structure + 6] = 0;
    header[structure + 7] = kLines;
    std::vector<Bytes> segments = {header};
    Bytes stored;
    uint64_t coded = 0;
    for (int y = 0; y < kLines; ++y) {
      const size_t from = header_length + static_cast<size_t>(s * 20 + y) * kColumns;
      std::vector<uint32_t> line(lrit.begin() + from, lrit.begin() + from + kColumns);
      segments.push_back(sample::RiceEncodeLines(line.data(), kColumns, 1, 8, params));
      coded += segments.back().size();
      stored.insert(stored.end(), lrit.begin() + from, lrit.begin() + from + kColumns);
    }
    for (int i = 0; i < 8; ++i) segments[0][8 + i] = static_cast<uint8_t>((coded * 8) >> (56 - 8 * i));
    Bytes file = segments[0];
    file.insert(file.end(), stored.begin(), stored.end());
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "_%03d", s);
    expected[annotation + suffix + ".lrit"] = file;
    files.push_back(std::move(segments));
  }
  const fs::path rec = Record("goes.units", UnitsOf(files));
  const Result r = Run({"--output-dir", (dir_ / "out").string(), rec.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(lrit_test::FilesIn(dir_ / "out"), expected);
}

// A file named like the recording being read, written into the recording's folder: the
// recording is never emptied, the file is kept beside it, the run fails.
TEST_F(OutputSafety, RecordingCarryingItsOwnName) {
  const Bytes own = lritgen::LritFile(2, {lritgen::Annotation("rec.units")}, Bytes(3000, 'r'));
  const Bytes other = lritgen::LritFile(2, {lritgen::Annotation("other.txt")}, Bytes(3000, 'o'));
  const fs::path rec = Record("out/rec.units", UnitsOf({{own}, {other}}));
  const Bytes before = ReadBytes(rec);
  const Result r = Run({"--output-dir", (dir_ / "out").string(), rec.string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("file 'rec.units': cannot create file: it would replace a recording"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadBytes(rec), before);
  EXPECT_EQ(ReadBytes(dir_ / "out" / "rec.units.part"), own);
  EXPECT_EQ(ReadBytes(dir_ / "out" / "other.txt"), other);
}

// A file whose Rice record gives no usable block size: kept as specified (zeros), named
// as damaged, counted, exit 3.
TEST_F(OutputSafety, DamagedFileIsNamedAndExitsThree) {
  const Bytes area = lritgen::HeaderArea(
      0, {lritgen::ImageStructure(8, 100, 2, 1), lritgen::Annotation("J0.lrit"),
          lritgen::RiceCompression(49, 0, 1)}, 200);
  const Bytes fine = lritgen::LritFile(2, {lritgen::Annotation("fine.txt")}, Bytes(500, 'f'));
  const fs::path rec = Record("damaged.units", UnitsOf({{area, Bytes(100, 1), Bytes(100, 2)}, {fine}}));
  const Result r = Run({"--output-dir", (dir_ / "out").string(), rec.string()});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_NE(r.err.find("VC 1: file 'J0.lrit': damaged (decompression failed)"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("undecoded"), std::string::npos) << r.err;
  EXPECT_EQ(ReadBytes(dir_ / "out" / "fine.txt"), fine);
}

// The same file twice: both complete, the later replaces, the summary counts one file on
// disk and one replaced.
TEST_F(OutputSafety, ReplacedFileIsCountedOnce) {
  const Bytes a = lritgen::LritFile(2, {lritgen::Annotation("again.txt")}, Bytes(500, 'a'));
  const Bytes b = lritgen::LritFile(2, {lritgen::Annotation("again.txt")}, Bytes(400, 'b'));
  const fs::path rec = Record("twice.units", UnitsOf({{a}, {b}}));
  const Result r = Run({"--output-dir", (dir_ / "out").string(), rec.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadBytes(dir_ / "out" / "again.txt"), b);
  // The "all" row of the files table: completed, clean, damaged, replaced, unfinished.
  std::istringstream rows(r.err.substr(r.err.find("  all", r.err.find("clean"))));
  std::string label;
  uint64_t completed = 0, clean = 0, damaged = 0, replaced = 0, unfinished = 0;
  rows >> label >> completed >> clean >> damaged >> replaced >> unfinished;
  EXPECT_EQ(completed, 2u) << r.err;
  EXPECT_EQ(clean, 1u) << r.err;
  EXPECT_EQ(replaced, 1u) << r.err;
}

std::map<std::string, std::string> Manifest() {
  return lrit_test::ReadManifest(kSamples / "sample.sha256");
}

// Files that are not whole: each is named on standard error, listed in --stats, counted in
// the summary's last line (which then never says that no file was damaged), and the run
// ends with 3.
struct NotWholeCase {
  const char* name;
  // input: writes the recording into the folder and returns its path; empty: no data here
  std::string (*recording)(const fs::path& dir);
  std::vector<std::string> lines;       // expected: lines on standard error, in part
  std::vector<std::string> unfinished;  // expected: --stats unfinished_files, by name
  std::map<int, uint64_t> lost;         // expected: files_lost by channel (the others none)
  const char* last_line;                // expected: the summary's last line, in part
};

void PrintTo(const NotWholeCase& c, std::ostream* os) { *os << c.name; }

const char* const kIr = "IMG_FD_047_IR105_20190722_000006_01.lrit";
const char* const kWv = "IMG_FD_047_WV062_20190722_000006_01.lrit";
const char* const kVis = "IMG_FD_047_VIS006_20190722_000006_01.lrit";

const NotWholeCase kNotWholeCases[] = {
    // The real GK-2A recording without frames 2214 to 2216 (892-byte VCDUs), which held the
    // first packet of a file.
    {"first_packet_lost_on_the_link",
     [](const fs::path& dir) -> std::string {
       const fs::path real = kTestData / "gk2a-lrit-20190722.vcdu";
       if (!fs::exists(real)) return {};  // fails the case below, with the reason
       Bytes b = ReadBytes(real);
       b.erase(b.begin() + 2214 * 892, b.begin() + 2217 * 892);
       WriteBytes(dir / "gk2a-cut.vcdu", b);
       return (dir / "gk2a-cut.vcdu").string();
     },
     {}, {}, {{0, 1}}, "1 file lost: its first packet was lost, cut short or unnamed"},
    // The sample cut at frame 127: three images are still coming.
    {"recording_ends_inside_files",
     [](const fs::path& dir) -> std::string {
       const Bytes b = ReadBytes(kSamples / "sample.units");
       WriteBytes(dir / "half.units", Bytes(b.begin(), b.begin() + 127 * 1024));
       return (dir / "half.units").string();
     },
     {std::string("VC 2: file '") + kIr + "' left unfinished (its last segment never came)"},
     {kIr, kWv, kVis}, {}, "3 files unfinished (named above)"},
    // A file whose last packet was lost, taken over by the channel's next file.
    {"last_packet_lost_next_file_takes_over",
     [](const fs::path& dir) -> std::string {
       const Bytes a = lritgen::LritFile(2, {lritgen::Annotation("first.txt")}, Bytes(9000, 'a'));
       const Bytes b = lritgen::LritFile(2, {lritgen::Annotation("second.txt")}, Bytes(300, 'b'));
       uint16_t seq = 0;
       std::vector<Bytes> packets = lritgen::PacketizeFile(a, 300, seq, 0, 1000);
       packets.pop_back();
       seq = static_cast<uint16_t>(seq + 1);  // the lost packet's count
       for (const Bytes& p : lritgen::PacketizeFile(b, 300, seq, 0, 1000)) packets.push_back(p);
       lritgen::Multiplexer mux(5);
       for (const Bytes& p : packets) mux.Add(1, p);
       WriteBytes(dir / "taken-over.units", lritgen::Concat(mux.DrainAll()));
       return (dir / "taken-over.units").string();
     },
     // The gap in the packet count damages it, told on its one line.
     {"VC 1: file 'first.txt' left unfinished (the channel's next file began before its last "
      "segment came) and damaged (packets lost)\n"},
     {"first.txt"}, {}, "1 file unfinished (named above)"},
};

class NotWhole : public OutputSafety, public ::testing::WithParamInterface<NotWholeCase> {};

TEST_P(NotWhole, IsNamedListedCountedAndEndsWithThree) {
  const NotWholeCase& c = GetParam();
  const std::string recording = c.recording(dir_);
  ASSERT_FALSE(recording.empty()) << "the real recording is missing from tests/data";
  const fs::path stats = dir_ / "stats.json";
  const Result r =
      Run({"--output-dir", (dir_ / "out").string(), "--stats", stats.string(), recording});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  for (const std::string& line : c.lines)
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
  EXPECT_NE(last.find(c.last_line), std::string::npos) << last;
  EXPECT_EQ(r.err.find("no file damaged"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("no file written was damaged"), std::string::npos) << r.err;

  const nlohmann::json j = nlohmann::json::parse(ReadText(stats));
  std::vector<std::string> unfinished;
  for (const nlohmann::json& f : j["unfinished_files"]) {
    unfinished.push_back(f["name"]);
    EXPECT_TRUE(f.contains("vc") && f.contains("damage") && f.contains("description")) << f;
  }
  EXPECT_EQ(unfinished, c.unfinished);
  EXPECT_EQ(j["total"]["files_unfinished"], c.unfinished.size());
  EXPECT_EQ(j["unfinished_files_total"], c.unfinished.size());
  // An unfinished file is listed once, as unfinished, whatever damaged it.
  for (const nlohmann::json& f : j["damaged_files"])
    EXPECT_EQ(std::count(unfinished.begin(), unfinished.end(), f["name"]), 0) << f;
  uint64_t lost = 0;
  for (const nlohmann::json& channel : j["channels"]) {
    const auto expected = c.lost.find(channel["vc"].get<int>());
    EXPECT_EQ(channel["files_lost"], expected == c.lost.end() ? 0 : expected->second) << channel;
    if (expected != c.lost.end()) lost += expected->second;
  }
  EXPECT_EQ(j["total"]["files_lost"], lost);
}

INSTANTIATE_TEST_SUITE_P(Cases, NotWhole, ::testing::ValuesIn(kNotWholeCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Reads the events of the inotify descriptor `watch` until one names a file under a hidden
// (temporary) name, that is a file in progress; false if none comes within `seconds`.
bool HiddenFileCreated(int watch, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  alignas(inotify_event) char events[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd readable = {watch, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t got = read(watch, events, sizeof events);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0 && event->name[0] == '.') return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

// stderr a pipe nobody reads: messages are lost, files and exit status are not.
TEST_F(OutputSafety, ClosedStderrEndsNothing) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  const pid_t pid =
      Start({"--output-dir", (dir_ / "out").string(), (kSamples / "sample.units").string()}, fds[1]);
  close(fds[1]);
  EXPECT_EQ(Wait(pid).exit_code, 0);
  const auto expected = Manifest();
  for (const auto& [name, sum] : expected)
    EXPECT_EQ(sample::Sha256Hex(ReadBytes(dir_ / "out" / name)), sum) << name;
}

// Killed in the middle of the recording: every file under a name of the downlink is
// whole; files in progress are left only under hidden temporary names.
TEST_F(OutputSafety, KilledRunLeavesNoHalfFileUnderItsName) {
  const Bytes sample = ReadBytes(kSamples / "sample.units");
  const fs::path fifo = dir_ / "rec.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Watched from before the start, so that no file the decoder creates goes unseen.
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, (dir_ / "out").c_str(), IN_CREATE | IN_MOVED_TO), 0);
  const pid_t pid = Start({"--output-dir", (dir_ / "out").string(), fifo.string()});
  // Read-write: the open never waits for the decoder, and the decoder's look at the
  // recording before it starts (open and close) leaves the FIFO with a reader.
  const int w = open(fifo.c_str(), O_RDWR);
  ASSERT_GE(w, 0);
  // Enough whole samples to pass the decoder's read buffer, then half of one more: files
  // are in progress when the run is killed.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(write(w, sample.data(), sample.size()), static_cast<ssize_t>(sample.size()));
  ASSERT_EQ(write(w, sample.data(), sample.size() / 2), static_cast<ssize_t>(sample.size() / 2));
  // The half sample at the end leaves files in progress for as long as the FIFO stays open.
  const bool hidden = HiddenFileCreated(watch, 120);
  kill(pid, SIGKILL);
  Wait(pid);
  close(w);
  close(watch);
  EXPECT_TRUE(hidden) << "no file was in progress";
  const auto expected = Manifest();
  for (const auto& e : fs::directory_iterator(dir_ / "out")) {
    const std::string name = e.path().filename().string();
    if (name[0] == '.') continue;
    ASSERT_EQ(expected.count(name), 1u) << name;
    EXPECT_EQ(sample::Sha256Hex(ReadBytes(e.path())), expected.at(name)) << name;
  }
}

// Whether two files hold the same bytes, read a little at a time.
bool SameBytes(const fs::path& a, const fs::path& b) {
  std::ifstream in_a(a, std::ios::binary), in_b(b, std::ios::binary);
  if (!in_a || !in_b) return false;
  std::vector<char> buf_a(65536), buf_b(65536);
  for (;;) {
    in_a.read(buf_a.data(), static_cast<std::streamsize>(buf_a.size()));
    in_b.read(buf_b.data(), static_cast<std::streamsize>(buf_b.size()));
    const std::streamsize n = in_a.gcount();
    if (n != in_b.gcount() || !std::equal(buf_a.begin(), buf_a.begin() + n, buf_b.begin()))
      return false;
    if (n == 0) return true;
  }
}

// Packets that each decode to megabytes (a blank 16-bit image, 128 lines a packet, a few
// bytes of code each; 2 MiB and the largest packet, 4 MiB) on several channels at once:
// whatever the thread count, the packets waiting to be written stay few enough that the
// decoder's peak memory stays within 12 MiB of what it takes before reading anything, and
// every file comes back whole.
TEST_F(OutputSafety, PacketsOfMegabytesKeepPeakMemoryBounded) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own memory hides the decoder's";
#endif
  for (const int columns : {8192, 16384}) {
    SCOPED_TRACE(std::to_string(columns) + " columns");
    PeakMemoryOfBlankImages(columns);
  }
}

void OutputSafety::PeakMemoryOfBlankImages(int columns) {
  // The kernel counts a child's peak memory from the parent's at the spawn, so the
  // recording and the expected files are made in a process of their own.
  const fs::path rec = dir_ / "blank.units", expected = dir_ / "expected";
  fs::remove_all(expected);
  const pid_t maker = fork();
  ASSERT_GE(maker, 0);
  if (maker == 0) {
    sample::Image blank;
    blank.columns = columns;
    blank.lines = 512;
    blank.bits = 16;
    blank.samples.assign(static_cast<size_t>(blank.columns) * blank.lines, 0);
    lritgen::Multiplexer mux(5);
    fs::create_directories(expected);
    for (int vc = 1; vc <= 3; ++vc) {
      const std::string name = "BLANK_" + std::to_string(vc) + ".lrit";
      const sample::LritFileParts f = sample::CompressedImageFile(name, blank, {177, 32, 128});
      WriteBytes(expected / name, f.expected);
      uint16_t seq = 0;
      for (const Bytes& p : lritgen::PacketizeSegments(f.segments, 300, seq)) mux.Add(vc, p);
    }
    WriteBytes(rec, lritgen::Concat(mux.DrainAll()));
    _exit(0);
  }
  int made = 0;
  ASSERT_EQ(waitpid(maker, &made, 0), maker);
  ASSERT_TRUE(WIFEXITED(made) && WEXITSTATUS(made) == 0);
  // What the program takes before it reads anything (its code and the libraries it links,
  // which --http and --keys made larger): the bound is on what the data add to it.
  long baseline_kib = 0;
  {
    const pid_t pid = Start({"--version"});
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
    baseline_kib = usage.ru_maxrss;
  }
  for (const char* threads : {"1", "2", "4"}) {
    SCOPED_TRACE(std::string("--threads ") + threads);
    fs::remove_all(dir_ / "out");
    const pid_t pid = Start({"--threads", threads, "--output-dir", (dir_ / "out").string(),
                             rec.string()});
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << status << ReadText(dir_ / "stderr.txt");
    // ru_maxrss counts KiB. 12 MiB: a few frames and packets per channel, the decode
    // pool's batches and the stream buffers, nothing that grows with the packets' size.
    EXPECT_LT(usage.ru_maxrss - baseline_kib, 12 * 1024)
        << "KiB more than the program's own " << baseline_kib << " KiB";
    RecordProperty("peak_kib_" + std::to_string(columns) + "_columns_threads_" + threads,
                   std::to_string(usage.ru_maxrss));
    for (const auto& e : fs::directory_iterator(expected))
      EXPECT_TRUE(SameBytes(e.path(), dir_ / "out" / e.path().filename())) << e.path();
  }
}

}  // namespace
