// Faults of the disk under the programs: a full file system, a file-size limit, an
// output directory that is read-only or disappears mid-run; and SIGTERM during capture.
// lrit-decode must report every file it could not write, go on with the others and
// exit 1; lrit-capture must keep running and shut down normally. Tests that need to
// mount file systems skip when the process may not (they need root).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <type_traits>

#include "tests/robustness/programs.h"
#include "tests/robustness/recording.h"
#include "tests/robustness/sandbox.h"

namespace robustness {
namespace {

namespace fs = std::filesystem;

const Recording& Standard() {
  static const Recording rec = StandardRecording();
  return rec;
}

// A file system mounted over a directory for the length of a test.
class Mount {
 public:
  Mount(const fs::path& target, const char* type, const char* source, unsigned long flags,
        const char* options)
      : target_(target) {
    ok_ = mount(source, target.c_str(), type, flags, options) == 0;
    error_ = errno;
  }
  ~Mount() {
    if (ok_) umount2(target_.c_str(), MNT_DETACH);
  }
  bool ok() const { return ok_; }
  std::string why() const { return std::strerror(error_); }
  // Makes a bind mount read-only.
  bool ReadOnly() {
    return mount(nullptr, target_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }

 private:
  fs::path target_;
  bool ok_ = false;
  int error_ = 0;
};

#define SKIP_UNLESS_MOUNTED(m) \
  if (!(m).ok()) GTEST_SKIP() << "cannot mount here (needs root): " << (m).why()

// Each file of `rec` is either rebuilt exactly or named in an error line of `errors`.
// Returns the number rebuilt exactly.
size_t ExpectRebuiltOrReported(const Recording& rec, const Sandbox& box,
                                  const std::string& errors) {
  const auto files = box.Files();
  size_t exact = 0;
  for (const GeneratedFile& f : rec.files) {
    const auto found = files.find(f.name);
    if (found != files.end() && found->second == f.expected) {
      ++exact;
      continue;
    }
    EXPECT_NE(errors.find("file '" + f.name + "': "), std::string::npos)
        << f.name << " was not written in full, yet not reported\n" << errors;
  }
  return exact;
}

TEST(DiskFault, FullFileSystemIsReportedFileByFile) {
  Sandbox box;
  Mount tmpfs(box.out(), "tmpfs", "lrit-full", 0, "size=24k");
  SKIP_UNLESS_MOUNTED(tmpfs);
  const Recording& rec = Standard();
  const auto recording = box.input() / "standard.units";
  WriteBytes(recording, Concat(rec.units));
  const RunResult run = Decode(box.work(), box.out(), {recording.string()});
  EXPECT_EQ(run.exit_code, 1) << run.errors;
  EXPECT_NE(run.errors.find("No space left on device"), std::string::npos) << run.errors;
  const size_t exact = ExpectRebuiltOrReported(rec, box, run.errors);
  EXPECT_GT(exact, 0u);
  EXPECT_LT(exact, rec.files.size());
}

// A file-size limit fails only the one large file: the files of every channel after it
// are still written.
TEST(DiskFault, FileSizeLimitFailsOnlyTheLargeFile) {
  Sandbox box;
  const Recording& rec = Standard();
  const auto recording = box.input() / "standard.units";
  WriteBytes(recording, Concat(rec.units));
  lrit_test::process p(LRIT_DECODE, {"--output-dir", box.out().string(), recording.string()},
                       box.work(), {}, [] {
                         signal(SIGXFSZ, SIG_IGN);
                         const rlimit limit = {8000, 8000};
                         setrlimit(RLIMIT_FSIZE, &limit);
                       });
  EXPECT_EQ(p.ExitCode(120), 1) << p.errors();
  const size_t exact = ExpectRebuiltOrReported(rec, box, p.errors());
  size_t large = 0;
  for (const GeneratedFile& f : rec.files) large += f.expected.size() > 8000;
  EXPECT_EQ(exact, rec.files.size() - large);
  EXPECT_GT(large, 0u);
}

// A disk that fills up, or a file-size limit: what could not be written whole never stands
// under its final name. It is kept as NAME.part (or removed when none of it reached the
// disk), and its line says where; the summary's last line counts it as failed.
struct FullDisk {
  const char* name;
  const char* tmpfs_options;  // input: tmpfs over the output directory
  rlim_t size_limit;          // input: RLIMIT_FSIZE, SIGXFSZ ignored
  bool parts_kept;            // expected: some file surely gets bytes to disk before it
                              // fails (a size limit lets the first ones in); on a full tmpfs
                              // a file may or may not, as the files of the channels take
                              // the last free page in whatever order they end
};

class DiskFull : public testing::TestWithParam<FullDisk> {};

void PrintTo(const FullDisk& c, std::ostream* os) { *os << c.name; }

TEST_P(DiskFull, NoFileUnderItsFinalNameIsShort) {
  const FullDisk& c = GetParam();
  Sandbox box;
  std::unique_ptr<Mount> tmpfs;
  if (c.tmpfs_options != nullptr) {
    tmpfs = std::make_unique<Mount>(box.out(), "tmpfs", "lrit-full", 0, c.tmpfs_options);
    SKIP_UNLESS_MOUNTED(*tmpfs);
  }
  const Recording& rec = Standard();
  const auto recording = box.input() / "standard.units";
  WriteBytes(recording, Concat(rec.units));
  lrit_test::process p(LRIT_DECODE,
                       {"--format", "units", "--output-dir", box.out().string(), recording.string()},
                       box.work(), {}, [&] {
                         if (c.size_limit == RLIM_INFINITY) return;
                         signal(SIGXFSZ, SIG_IGN);
                         const rlimit limit = {c.size_limit, c.size_limit};
                         setrlimit(RLIMIT_FSIZE, &limit);
                       });
  EXPECT_EQ(p.ExitCode(120), 1) << p.errors();
  const std::string& errors = p.errors();
  std::map<std::string, const GeneratedFile*> by_name;
  for (const GeneratedFile& f : rec.files) by_name[f.name] = &f;
  size_t whole = 0, kept = 0;
  for (const auto& [name, content] : box.Files()) {
    EXPECT_NE(name[0], '.') << "temporary left behind: " << name;
    const bool part = name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0;
    const std::string file = part ? name.substr(0, name.size() - 5) : name;
    ASSERT_EQ(by_name.count(file), 1u) << name;
    const Bytes& expected = by_name[file]->expected;
    if (!part) {
      EXPECT_EQ(content.size(), expected.size()) << name << " is short under its final name";
      EXPECT_TRUE(content == expected) << name;
      ++whole;
      continue;
    }
    EXPECT_NE(errors.find("file '" + file + "': "), std::string::npos) << name << "\n" << errors;
    EXPECT_NE(errors.find("; what was written is kept as '" + name + "'"), std::string::npos)
        << name << "\n" << errors;
    EXPECT_LE(content.size(), expected.size()) << name;
    EXPECT_TRUE(std::equal(content.begin(), content.end(), expected.begin()))
        << name << ": not the start of the file";
    ++kept;
  }
  EXPECT_GT(whole, 0u);
  if (c.parts_kept) {
    EXPECT_GT(kept, 0u) << errors;
  }
  // Every file is whole under its name or reported; none passes as clean.
  ExpectRebuiltOrReported(rec, box, errors);
  EXPECT_EQ(errors.find("no file damaged"), std::string::npos) << errors;
  EXPECT_NE(errors.find(" failed (named above)"), std::string::npos) << errors;
  RecordProperty("files_whole", static_cast<int>(whole));
  RecordProperty("files_kept_as_part", static_cast<int>(kept));
}

const FullDisk kFullDisks[] = {
    {"Tmpfs24k", "size=24k", RLIM_INFINITY, false},
    {"FileSizeLimit8000", nullptr, 8000, true},
};

INSTANTIATE_TEST_SUITE_P(Kinds, DiskFull, testing::ValuesIn(kFullDisks),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(DiskFault, ReadOnlyOutputDirectoryFailsEveryFile) {
  Sandbox box;
  Mount bind(box.out(), nullptr, box.out().c_str(), MS_BIND, nullptr);
  SKIP_UNLESS_MOUNTED(bind);
  ASSERT_TRUE(bind.ReadOnly());
  const Recording& rec = Standard();
  const auto recording = box.input() / "standard.units";
  WriteBytes(recording, Concat(rec.units));
  const RunResult run = Decode(box.work(), box.out(), {recording.string()});
  EXPECT_EQ(run.exit_code, 1) << run.errors;
  EXPECT_EQ(ExpectRebuiltOrReported(rec, box, run.errors), 0u);
  EXPECT_NE(run.errors.find("Read-only file system"), std::string::npos) << run.errors;
}

// The recording comes in two parts, the second through a FIFO: the test changes the
// output directory while lrit-decode waits for it. `first_written` says, from the output
// directory, when what the first part makes of it is there; by default, once it holds
// anything.
template <typename Change, typename Ready = std::nullptr_t>
RunResult DecodeChangingMidway(const Sandbox& box, const Bytes& first, const Bytes& second,
                                 Change change, Ready first_written = nullptr) {
  const auto part1 = box.input() / "part1.units";
  const auto part2 = box.input() / "part2.fifo";
  WriteBytes(part1, first);
  EXPECT_EQ(mkfifo(part2.c_str(), 0600), 0);
  lrit_test::process p(LRIT_DECODE,
                       {"--output-dir", box.out().string(), part1.string(), part2.string()},
                       box.work(), {});
  // lrit-decode opens the FIFO for a moment when it checks its arguments, before it
  // writes any file, and again once it is done with the first part (whose files are
  // then on the disk): the change comes when it holds the FIFO open with files written.
  signal(SIGPIPE, SIG_IGN);
  const int fd = open(part2.c_str(), O_WRONLY);
  EXPECT_GE(fd, 0) << std::strerror(errno);
  const std::string proc = "/proc/" + std::to_string(p.pid());
  const auto done_with_first = [&] {
    std::error_code ec;
    if (fs::is_empty(box.out(), ec)) return false;
    if constexpr (!std::is_same_v<Ready, std::nullptr_t>) {
      if (!first_written()) return false;
    }
    for (const auto& e : fs::directory_iterator(proc + "/fd", ec))
      if (fs::read_symlink(e.path(), ec) == part2) return true;
    return false;
  };
  EXPECT_TRUE(p.WaitUntil([&] { return done_with_first() || !p.Running(); }, 60));
  change();
  for (size_t at = 0; fd >= 0 && at < second.size();) {
    const ssize_t n = write(fd, second.data() + at, second.size() - at);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  if (fd >= 0) close(fd);
  RunResult r;
  r.exit_code = p.ExitCode(120);
  r.errors = p.errors();
  return r;
}

TEST(DiskFault, OutputDirectoryRemovedMidRunFailsTheFilesStillToCome) {
  Sandbox box;
  const Recording& rec = Standard();
  // Split where files are being written.
  size_t half = rec.units.size() / 2;
  while (half < rec.units.size() && rec.info[half - 1].open_after.empty()) ++half;
  ASSERT_LT(half, rec.units.size());
  const std::set<int>& open_files = rec.info[half - 1].open_after;
  std::set<int> late;
  for (size_t j = half; j < rec.units.size(); ++j)
    late.insert(rec.info[j].files.begin(), rec.info[j].files.end());
  const std::vector<Unit> first(rec.units.begin(), rec.units.begin() + static_cast<long>(half));
  const std::vector<Unit> second(rec.units.begin() + static_cast<long>(half), rec.units.end());
  // The removal comes once the first part is decoded: the files it completes are under
  // their names (with its files synced one by one, that takes a while on a loaded machine).
  const auto first_written = [&] {
    for (size_t i = 0; i < rec.files.size(); ++i)
      if (late.count(static_cast<int>(i)) == 0 && !fs::exists(box.out() / rec.files[i].name))
        return false;
    return true;
  };
  const RunResult run = DecodeChangingMidway(box, Concat(first), Concat(second),
                                               [&] { fs::remove_all(box.out()); }, first_written);
  EXPECT_EQ(run.exit_code, 1) << run.errors;
  // Every file with bytes in the second part never reached the disk, those open when the
  // directory went included, and each is reported.
  for (int i : late) {
    EXPECT_NE(run.errors.find("file '" + rec.files[i].name + "': "), std::string::npos)
        << rec.files[i].name << (open_files.count(i) ? " (open at the time)" : "")
        << " lost, yet not reported\n" << run.errors;
  }
  EXPECT_FALSE(fs::exists(box.out()));
}

TEST(DiskFault, OutputDirectoryTurnedReadOnlyMidRunFailsTheFilesStillToCome) {
  Sandbox box;
  Mount bind(box.out(), nullptr, box.out().c_str(), MS_BIND, nullptr);
  SKIP_UNLESS_MOUNTED(bind);
  // Two recordings of different files, so that no file is open when the second begins
  // (a file system with files open for writing cannot be made read-only).
  const Recording before = StandardRecording(1, 0);
  const Recording after = StandardRecording(1, 1);
  bool read_only = false;
  // Only once the first recording's files are all under their names is nothing open for
  // writing: the file system can be made read-only then.
  const auto before_written = [&] {
    for (const auto& f : before.files)
      if (!fs::exists(box.out() / f.name)) return false;
    return true;
  };
  const RunResult run = DecodeChangingMidway(box, Concat(before.units), Concat(after.units),
                                               [&] { read_only = bind.ReadOnly(); },
                                               before_written);
  ASSERT_TRUE(read_only) << std::strerror(errno);
  EXPECT_EQ(run.exit_code, 1) << run.errors;
  EXPECT_EQ(ExpectRebuiltOrReported(before, box, run.errors), before.files.size());
  EXPECT_EQ(ExpectRebuiltOrReported(after, box, run.errors), 0u);
}

// lrit-capture under the same faults, on a looping simulated receiver: it keeps going and
// shuts down normally when told to.
struct CaptureFault {
  const char* name;                                  // input
  bool needs_mount;                                  // input: a tmpfs or bind mount
  const char* tmpfs_options;                         // input: tmpfs over the directory
  bool read_only;                                    // input: read-only bind mount
  bool remove_midway;                                // input: directory removed while running
  bool size_limit;                                   // input: RLIMIT_FSIZE 8000, SIGXFSZ ignored
};

class CaptureUnderFault : public testing::TestWithParam<CaptureFault> {};

void PrintTo(const CaptureFault& c, std::ostream* os) { *os << c.name; }

TEST_P(CaptureUnderFault, KeepsRunningAndShutsDownNormally) {
  const CaptureFault& c = GetParam();
  Sandbox box;
  std::unique_ptr<Mount> mounted;
  if (c.tmpfs_options != nullptr)
    mounted = std::make_unique<Mount>(box.out(), "tmpfs", "lrit-full", 0, c.tmpfs_options);
  if (c.read_only) mounted = std::make_unique<Mount>(box.out(), nullptr, box.out().c_str(), MS_BIND, nullptr);
  if (mounted) {
    SKIP_UNLESS_MOUNTED(*mounted);
    if (c.read_only) {
      ASSERT_TRUE(mounted->ReadOnly());
    }
  }
  const auto recording = box.input() / "standard.units";
  WriteBytes(recording, Concat(Standard().units));
  lrit_test::process p(LRIT_CAPTURE, {}, box.out(),
                       {{kSimulatedReceiver, recording.c_str()}, {"LRIT_SIMULATED_RECEIVER_LOOP", "1"}},
                       [&] {
                         if (!c.size_limit) return;
                         signal(SIGXFSZ, SIG_IGN);
                         const rlimit limit = {8000, 8000};
                         setrlimit(RLIMIT_FSIZE, &limit);
                       });
  ASSERT_TRUE(p.WaitUntil([&] { return p.output().find("Device 0 opened.") != std::string::npos; }, 60));
  const auto descriptors = [&] {
    std::error_code ec;
    const fs::directory_iterator fds("/proc/" + std::to_string(p.pid()) + "/fd", ec);
    return std::distance(begin(fds), end(fds));
  };
  const auto at_start = descriptors();
  p.PumpFor(1500);  // the recording goes round many times
  if (c.remove_midway) {
    // Capture goes on creating files while the directory is emptied: try until it is gone.
    std::error_code ec;
    for (int i = 0; i < 1000 && fs::exists(box.out()); ++i) fs::remove_all(box.out(), ec);
    ASSERT_FALSE(fs::exists(box.out())) << ec.message();
    p.PumpFor(1000);
  }
  ASSERT_TRUE(p.Running()) << p.errors();
  // Failed files leave no stream behind: at most one per channel of the recording is open.
  EXPECT_LE(descriptors(), at_start + 4);
  p.Signal(SIGTERM);
  // The files that could not be written are named, and the exit code says so.
  EXPECT_EQ(p.ExitCode(60), 1) << p.errors();
  EXPECT_TRUE(std::regex_search(p.errors(), std::regex("lrit-capture: VC [0-9]+: file '[^']+': ")))
      << p.errors();
}

const CaptureFault kCaptureFaults[] = {
    {"FullFileSystem", true, "size=24k", false, false, false},
    {"FileSizeLimit", false, nullptr, false, false, true},
    {"ReadOnlyDirectory", true, nullptr, true, false, false},
    {"DirectoryRemoved", false, nullptr, false, true, false},
};

INSTANTIATE_TEST_SUITE_P(Faults, CaptureUnderFault, testing::ValuesIn(kCaptureFaults),
                         [](const auto& param) { return std::string(param.param.name); });

// SIGTERM in the middle of a recording: every file on the disk holds exactly the packets
// that had come, ending at a packet boundary.
TEST(CaptureStop, SigtermLeavesEveryFileWholeUpToItsLastPacket) {
  Sandbox box;
  const Recording rec = StandardRecording(3);
  const auto recording = box.input() / "long.units";
  WriteBytes(recording, Concat(rec.units));
  const std::string rate = std::to_string(rec.units.size() * 1024 * 8 / 4);  // about 4 s
  lrit_test::process p(LRIT_CAPTURE, {}, box.out(),
                       {{kSimulatedReceiver, recording.c_str()},
                        {"LRIT_SIMULATED_RECEIVER_RATE", rate.c_str()}});
  ASSERT_TRUE(p.WaitUntil([&] { return !fs::is_empty(box.out()) || !p.Running(); }, 60));
  p.PumpFor(1500);
  ASSERT_TRUE(p.Running()) << p.errors();
  p.Signal(SIGTERM);
  ASSERT_EQ(p.ExitCode(60), 0) << p.errors();

  std::map<std::string, const GeneratedFile*> by_name;
  for (const GeneratedFile& f : rec.files) by_name[f.name] = &f;
  size_t partial = 0;
  for (const auto& [name, content] : box.Files()) {
    ASSERT_TRUE(by_name.count(name)) << name;
    const GeneratedFile& f = *by_name[name];
    const bool at_boundary =
        std::find(f.boundaries.begin(), f.boundaries.end(), content.size()) != f.boundaries.end();
    EXPECT_TRUE(at_boundary) << name << ": " << content.size() << " bytes, not a packet boundary";
    EXPECT_TRUE(std::equal(content.begin(), content.end(), f.expected.begin()))
        << name << ": not a prefix of the file";
    partial += content.size() < f.expected.size();
    // Under its name but not whole: named, though the stop is a normal one.
    if (content.size() < f.expected.size()) {
      EXPECT_NE(p.errors().find("file '" + name + "' left unfinished"), std::string::npos)
          << name << "\n" << p.errors();
    }
  }
  RecordProperty("files_cut_by_sigterm", static_cast<int>(partial));
}

}  // namespace
}  // namespace robustness
