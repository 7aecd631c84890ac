// What the programs leave at the names they write, run as a user runs them: the --stats
// file and PNGs take a name only where a regular file or a link is (never a FIFO, socket,
// directory or device, nor a link to one), links planted at the old fixed temporary names
// lead nowhere, temporaries of runs that were killed are removed by the next run, a stop
// signal leaves no temporary behind, and write failures are named and fail the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "devtools/lritgen/lritgen.h"
#include "tests/robustness/programs.h"
#include "tests/robustness/recording.h"
#include "tests/robustness/sandbox.h"

namespace robustness {
namespace {

namespace fs = std::filesystem;

// The names in `dir`.
std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Names of hidden temporaries (".NAME.lrit-PID-XXXXXX", formerly ".NAME.lrit-XXXXXX").
std::set<std::string> Temporaries(const fs::path& dir) {
  std::set<std::string> names;
  for (const std::string& n : Names(dir))
    if (n[0] == '.' && n.find(".lrit-") != std::string::npos) names.insert(n);
  return names;
}

// Temporaries, and names of the ".part" kind that lrit-image once wrote its PNGs under.
std::set<std::string> Leftovers(const fs::path& dir) {
  std::set<std::string> names = Temporaries(dir);
  for (const std::string& n : Names(dir))
    if (n.size() > 5 && n.compare(n.size() - 5, 5, ".part") == 0) names.insert(n);
  return names;
}

RunResult RunProgram(const char* program, const std::vector<std::string>& args, const fs::path& cwd,
              const std::function<void()>& in_child = {},
              const std::vector<std::pair<const char*, const char*>>& environment = {}) {
  lrit_test::process p(program, args, cwd, environment, in_child);
  RunResult r;
  r.exit_code = p.ExitCode(120);
  r.output = p.output();
  r.errors = p.errors();
  return r;
}

// Standard output on the full device, as `program > /dev/full` has it.
void OutputToFullDevice() {
  const int fd = open("/dev/full", O_WRONLY);
  if (fd >= 0) dup2(fd, STDOUT_FILENO);
}

bool MakeSocket(const fs::path& at) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, at.c_str(), sizeof address.sun_path - 1);
  const bool made = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return made;
}

// The id of a process that has ended (and been waited for).
pid_t EndedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// A grey picture of noise (which compresses to about its own size) as an uncompressed
// LRIT image file whose annotation makes it "P.png".
Bytes NoiseImage(uint16_t width, uint16_t height) {
  std::mt19937 noise(7);
  Bytes samples(static_cast<size_t>(width) * height);
  for (uint8_t& s : samples) s = static_cast<uint8_t>(noise());
  return lritgen::LritFile(0, {lritgen::ImageStructure(8, width, height, 0),
                               lritgen::Annotation("P.lrit")},
                           samples);
}

const Recording& Standard() {
  static const Recording rec = StandardRecording();
  return rec;
}

// What a test puts where a program's file is to go.
struct Occupant {
  const char* what;
  // Makes it at `at`; `outside` is a path beside the sandbox a link may lead to. False:
  // this machine does not allow it (device nodes need root), the case is skipped.
  std::function<bool(const fs::path& at, const fs::path& outside)> make;
  const char* refusal;  // expected: nullptr when the file takes the name, else on stderr
};

const std::vector<Occupant>& Occupants() {
  static const std::vector<Occupant> cases = {
      {"regular file",
       [](const fs::path& at, const fs::path&) {
         WriteBytes(at, Bytes{'o', 'l', 'd'});
         return true;
       },
       nullptr},
      {"link to a file outside",
       [](const fs::path& at, const fs::path& outside) {
         WriteBytes(outside, Bytes{'v'});
         fs::create_symlink(outside, at);
         return true;
       },
       nullptr},
      {"dangling link",
       [](const fs::path& at, const fs::path& outside) {
         fs::create_symlink(outside, at);
         return true;
       },
       nullptr},
      {"FIFO", [](const fs::path& at, const fs::path&) { return mkfifo(at.c_str(), 0644) == 0; },
       "a FIFO is at that name"},
      {"socket", [](const fs::path& at, const fs::path&) { return MakeSocket(at); },
       "a socket is at that name"},
      {"directory", [](const fs::path& at, const fs::path&) { return fs::create_directory(at); },
       "a directory is at that name"},
      {"device node",
       [](const fs::path& at, const fs::path&) {
         return mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;  // as /dev/full
       },
       "a device is at that name"},
      {"link to a FIFO",
       [](const fs::path& at, const fs::path& outside) {
         fs::create_symlink(outside, at);
         return mkfifo(outside.c_str(), 0644) == 0;
       },
       "a link to a FIFO"},
      {"link to a device, as /dev/stdout is",
       [](const fs::path& at, const fs::path&) {
         fs::create_symlink("/dev/null", at);
         return true;
       },
       "a link to a device"},
  };
  return cases;
}

// Checks what is at `at` after a run: the file when it took the name, else the occupant
// as it was; and what a link led to, untouched.
void ExpectOccupantKept(const Occupant& c, const fs::path& at, const fs::path& outside,
                        fs::file_type before, bool outside_existed) {
  if (c.refusal == nullptr) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
  } else {
    EXPECT_EQ(fs::symlink_status(at).type(), before);
  }
  EXPECT_EQ(fs::exists(fs::symlink_status(outside)), outside_existed);
  if (fs::is_regular_file(outside)) {
    EXPECT_EQ(ReadBytes(outside), Bytes{'v'});
  }
}

// lrit-decode --stats, written once before the first frame: whatever is at its name that
// may not be replaced stops the run at start-up (exit 2), nothing decoded, and is left as
// it was. lrit-capture refuses the same way, before it opens the receiver.
TEST(StatsFile, WhatSitsAtItsName) {
  const Bytes sample = Concat(Standard().units);
  for (const Occupant& c : Occupants()) {
    for (const char* program : {LRIT_DECODE, LRIT_CAPTURE}) {
      const bool capture = program == std::string(LRIT_CAPTURE);
      // Capture's runs that are not refused need a receiver: only its refusals are run.
      if (capture && c.refusal == nullptr) continue;
      SCOPED_TRACE(std::string(c.what) + (capture ? ", lrit-capture" : ", lrit-decode"));
      Sandbox box;
      const fs::path at = box.work() / "stats.json", outside = box.input() / "outside";
      if (!c.make(at, outside)) {
        std::printf("skipped (needs root): %s\n", c.what);
        continue;
      }
      const fs::file_type before = fs::symlink_status(at).type();
      const bool outside_existed = fs::exists(fs::symlink_status(outside));
      const fs::path recording = box.input() / "standard.units";
      WriteBytes(recording, sample);
      const RunResult r =
          capture ? RunProgram(LRIT_CAPTURE, {"--stats", at.string(), "--output-dir", box.out().string()},
                        box.work(), {}, {{kSimulatedReceiver, nullptr}})
                  : RunProgram(LRIT_DECODE,
                        {"--stats", at.string(), "--output-dir", box.out().string(),
                         recording.string()},
                        box.work());
      if (c.refusal == nullptr) {
        EXPECT_NE(r.exit_code, 2) << r.errors;
        EXPECT_EQ(ReadBytes(at).at(0), '{');
      } else {
        EXPECT_EQ(r.exit_code, 2) << r.errors;
        EXPECT_NE(r.errors.find("--stats"), std::string::npos) << r.errors;
        EXPECT_NE(r.errors.find(c.refusal), std::string::npos) << r.errors;
        EXPECT_TRUE(Names(box.out()).empty()) << "decoded although refused";
      }
      ExpectOccupantKept(c, at, outside, before, outside_existed);
      EXPECT_TRUE(Temporaries(box.work()).empty()) << *Temporaries(box.work()).begin();
    }
  }
}

// lrit-image: a PNG takes its name only where a regular file or a link is; anything else
// is named, left as it was, and fails the run.
TEST(PngFile, WhatSitsAtItsName) {
  for (const Occupant& c : Occupants()) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    const fs::path image = box.input() / "p.lrit";
    WriteBytes(image, NoiseImage(20, 10));
    const fs::path at = box.out() / "P.png", outside = box.input() / "outside";
    if (!c.make(at, outside)) {
      std::printf("skipped (needs root): %s\n", c.what);
      continue;
    }
    const fs::file_type before = fs::symlink_status(at).type();
    const bool outside_existed = fs::exists(fs::symlink_status(outside));
    const RunResult r =
        RunProgram(LRIT_IMAGE, {"--output-dir", box.out().string(), image.string()}, box.work());
    if (c.refusal == nullptr) {
      EXPECT_EQ(r.exit_code, 0) << r.errors;
      EXPECT_EQ(ReadBytes(at).at(1), 'P');  // \x89PNG
    } else {
      EXPECT_EQ(r.exit_code, 1) << r.errors;
      EXPECT_NE(r.errors.find("P.png: cannot rename into place: " + std::string(c.refusal)),
                std::string::npos)
          << r.errors;
    }
    ExpectOccupantKept(c, at, outside, before, outside_existed);
    EXPECT_TRUE(Leftovers(box.out()).empty()) << *Leftovers(box.out()).begin();
  }
}

// Links planted at the names the programs once wrote their files under before renaming
// them (FILE.tmp, NAME.png.part): nothing is written where they lead.
TEST(PlantedLink, AtAnOldTemporaryNameLeadsNowhere) {
  Sandbox box;
  const fs::path victim = box.input() / "victim";
  WriteBytes(victim, Bytes{'v'});
  const fs::path image = box.input() / "p.lrit";
  WriteBytes(image, NoiseImage(20, 10));
  const fs::path recording = box.input() / "standard.units";
  WriteBytes(recording, Concat(Standard().units));
  fs::create_symlink(victim, box.work() / "stats.json.tmp");
  fs::create_symlink(victim, box.out() / "P.png.part");
  const RunResult decoded = RunProgram(
      LRIT_DECODE, {"--stats", (box.work() / "stats.json").string(), "--output-dir",
                    (box.work() / "files").string(), recording.string()},
      box.work());
  EXPECT_EQ(decoded.exit_code, 0) << decoded.errors;
  const RunResult imaged =
      RunProgram(LRIT_IMAGE, {"--output-dir", box.out().string(), image.string()}, box.work());
  EXPECT_EQ(imaged.exit_code, 0) << imaged.errors;
  EXPECT_EQ(ReadBytes(victim), Bytes{'v'});
  EXPECT_TRUE(fs::is_symlink(box.work() / "stats.json.tmp"));
  EXPECT_TRUE(fs::is_symlink(box.out() / "P.png.part"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(box.work() / "stats.json")));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(box.out() / "P.png")));
}

// Temporaries left by a run that was killed (SIGKILL, a power cut): the next run into the
// same folder removes those whose process has ended, and nothing else.
TEST(OrphanedTemporaries, RemovedByTheNextRun) {
  const std::string gone = std::to_string(EndedProcess());
  const std::string alive = std::to_string(getpid());  // this test, running
  for (const char* program : {LRIT_DECODE, LRIT_CAPTURE, LRIT_IMAGE}) {
    SCOPED_TRACE(program);
    Sandbox box;
    const fs::path dir = program == std::string(LRIT_CAPTURE) ? box.work() : box.out();
    const fs::path victim = box.input() / "victim";
    WriteBytes(victim, Bytes{'v'});
    const std::string orphan = ".A.lrit.lrit-" + gone + "-abcdef";
    const std::string orphan_png = ".P.png.lrit-" + gone + "-abcdef";
    const std::string live = ".B.lrit.lrit-" + alive + "-abcdef";
    const std::string link = ".C.lrit.lrit-" + gone + "-abcdef";
    const std::string old_style = ".D.lrit.lrit-abcdef";
    for (const std::string& n : {orphan, orphan_png, live, old_style}) WriteBytes(dir / n, Bytes(10, 1));
    fs::create_symlink(victim, dir / link);
    const fs::path recording = box.input() / "standard.units";
    WriteBytes(recording, Concat(Standard().units));
    const fs::path image = box.input() / "p.lrit";
    WriteBytes(image, NoiseImage(20, 10));
    RunResult r;
    if (program == std::string(LRIT_CAPTURE)) {
      r = Capture(box.work(), recording);
    } else if (program == std::string(LRIT_DECODE)) {
      r = Decode(box.work(), box.out(), {recording.string()});
    } else {
      r = RunProgram(LRIT_IMAGE, {"--output-dir", box.out().string(), image.string()}, box.work());
    }
    EXPECT_EQ(r.exit_code, 0) << r.errors;
    const std::set<std::string> names = Names(dir);
    EXPECT_EQ(names.count(orphan), 0u);
    EXPECT_EQ(names.count(orphan_png), 0u);
    EXPECT_EQ(names.count(live), 1u);
    EXPECT_EQ(names.count(old_style), 1u);
    EXPECT_TRUE(fs::is_symlink(dir / link));
    EXPECT_EQ(ReadBytes(victim), Bytes{'v'});
    // Nor does the run leave one of its own (lrit-capture was stopped by SIGTERM).
    EXPECT_EQ(Temporaries(dir), (std::set<std::string>{live, link, old_style}));
  }
}

// lrit-image has no orderly stop: a signal that ends it while it writes a PNG must take
// the PNG's temporary with it. Deterministic: the test holds lrit-image inside the open
// of the file it writes (a fanotify permission event, which needs CAP_SYS_ADMIN), sends
// the signal, then lets the open go on.
TEST(StopSignal, WhileLritImageWritesLeavesNothing) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(strsignal(sig));
    Sandbox box;
    const fs::path image = box.input() / "p.lrit";
    WriteBytes(image, NoiseImage(200, 100));
    const int fan = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
    if (fan < 0) GTEST_SKIP() << "no fanotify permission events here: " << std::strerror(errno);
    if (fanotify_mark(fan, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                      box.out().c_str()) != 0) {
      close(fan);
      GTEST_SKIP() << "cannot watch opens: " << std::strerror(errno);
    }
    const fs::path log = box.input() / "stderr";
    const pid_t child = fork();
    if (child == 0) {
      const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      signal(SIGPIPE, SIG_DFL);
      execl(LRIT_IMAGE, LRIT_IMAGE, "--output-dir", box.out().c_str(), image.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    ASSERT_GE(ended, 0) << std::strerror(errno);
    bool signalled = false, exited = false;
    std::string held;
    while (!exited) {
      pollfd watch[2] = {{fan, POLLIN, 0}, {ended, POLLIN, 0}};
      ASSERT_GT(poll(watch, 2, 120000), 0) << "lrit-image neither opened a file nor ended";
      if (watch[0].revents & POLLIN) {
        alignas(fanotify_event_metadata) char buffer[4096];
        ssize_t n = read(fan, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        for (auto* e = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(e, n);
             e = FAN_EVENT_NEXT(e, n)) {
          char path[4096] = {};
          const std::string link = "/proc/self/fd/" + std::to_string(e->fd);
          (void)!readlink(link.c_str(), path, sizeof path - 1);
          if (!signalled && e->pid == child) {
            held = fs::path(path).filename().string();
            kill(child, sig);  // waits while lrit-image is held in the open
            signalled = true;
          }
          const fanotify_response allow = {e->fd, FAN_ALLOW};
          (void)!write(fan, &allow, sizeof allow);
          close(e->fd);
        }
      }
      exited = (watch[1].revents & POLLIN) != 0;
    }
    close(fan);
    close(ended);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(signalled) << "lrit-image opened nothing in the output folder";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
        << "status " << status << ": " << ReadBytes(log).size() << " bytes on stderr";
    EXPECT_TRUE(Names(box.out()).empty())
        << "held in the open of '" << held << "'; left " << *Names(box.out()).begin();
  }
}

// lrit-decode stops the orderly way on SIGINT and SIGTERM: the files in progress take
// their names as unfinished, and no temporary stays.
TEST(StopSignal, LritDecodeLeavesNoTemporary) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    Sandbox box;
    const Recording& rec = Standard();
    // The recording again and again, past the decoder's read buffer, then half of it,
    // through a FIFO that stays open: files are in progress.
    const Bytes whole = Concat(rec.units);
    // Cut where files are being written.
    size_t cut = rec.units.size() / 2;
    while (cut < rec.units.size() && rec.info[cut - 1].open_after.empty()) ++cut;
    ASSERT_LT(cut, rec.units.size());
    const std::vector<Unit> half(rec.units.begin(), rec.units.begin() + static_cast<long>(cut));
    Bytes bytes;
    while (bytes.size() < 1024 * 1024) bytes.insert(bytes.end(), whole.begin(), whole.end());
    const Bytes rest = Concat(half);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    const fs::path fifo = box.input() / "rec.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    lrit_test::process p(LRIT_DECODE,
                         {"--format", "units", "--output-dir", box.out().string(), fifo.string()},
                         box.work(), {});
    // Read-write: never waits for the decoder, and keeps a writer after the decoder's look.
    const int w = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(w, 0);
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = write(w, bytes.data() + at, bytes.size() - at);
      ASSERT_GT(n, 0) << std::strerror(errno);
      at += static_cast<size_t>(n);
    }
    ASSERT_TRUE(p.WaitUntil([&] { return !Temporaries(box.out()).empty() || !p.Running(); }, 120))
        << p.errors();
    ASSERT_TRUE(p.Running()) << p.errors();
    p.Signal(sig);
    const int code = p.ExitCode(120);
    close(w);
    EXPECT_GE(code, 0) << "ended by the signal instead of stopping: " << p.errors();
    // Unfinished files take their names, or "NAME.part" beside a file of that name.
    EXPECT_TRUE(Temporaries(box.out()).empty()) << *Temporaries(box.out()).begin();
  }
}

// Standard output that cannot be written (`> /dev/full`) fails lrit-info and lrit-image:
// a script must not take a lost report for the whole one.
TEST(StandardOutput, FullDeviceFailsTheRun) {
  Sandbox box;
  const fs::path image = box.input() / "p.lrit";
  WriteBytes(image, NoiseImage(20, 10));
  struct Case {
    const char* program;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {LRIT_INFO, {image.string()}},
      {LRIT_INFO, {"--json", image.string()}},
      {LRIT_IMAGE, {"--output-dir", box.out().string(), image.string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + (" " + c.args[0]));
    const RunResult r = RunProgram(c.program, c.args, box.work(), OutputToFullDevice);
    EXPECT_EQ(r.exit_code, 1) << r.errors;
    EXPECT_NE(r.errors.find("standard output: No space left on device"), std::string::npos)
        << r.errors;
  }
}

// A file system that refuses the PNG's bytes: lrit-image names the cause, not libspng's
// "stream error", fails the run and leaves no part of the PNG.
TEST(PngFile, WriteFailureNamesItsCause) {
  struct Case {
    const char* what;
    bool tmpfs;          // input: a 16 KiB tmpfs over the output folder (needs root)
    bool size_limit;     // input: RLIMIT_FSIZE 16 KiB, SIGXFSZ ignored
    const char* cause;   // expected on stderr
  };
  const Case cases[] = {
      {"full file system", true, false, "No space left on device"},
      {"file size limit", false, true, "File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    const fs::path image = box.input() / "p.lrit";
    WriteBytes(image, NoiseImage(300, 300));  // about 90 KB of PNG
    if (c.tmpfs && mount("lrit-full", box.out().c_str(), "tmpfs", 0, "size=16k") != 0) {
      std::printf("skipped (needs root): %s\n", c.what);
      continue;
    }
    const RunResult r = RunProgram(LRIT_IMAGE, {"--output-dir", box.out().string(), image.string()},
                            box.work(), [&] {
                              if (!c.size_limit) return;
                              signal(SIGXFSZ, SIG_IGN);
                              const rlimit limit = {16384, 16384};
                              setrlimit(RLIMIT_FSIZE, &limit);
                            });
    EXPECT_EQ(r.exit_code, 1) << r.errors;
    EXPECT_NE(r.errors.find(std::string("P.png: cannot write: ") + c.cause), std::string::npos)
        << r.errors;
    EXPECT_EQ(r.errors.find("stream error"), std::string::npos) << r.errors;
    EXPECT_TRUE(Names(box.out()).empty()) << *Names(box.out()).begin();
    if (c.tmpfs) umount2(box.out().c_str(), MNT_DETACH);
  }
}

// lrit-image on a folder without .lrit files says so and fails (almost always the wrong
// folder); on files none of which is an image it says so and succeeds (each is named).
TEST(ImageInput, EmptyFolderOrNoImageIsTold) {
  Sandbox box;
  const fs::path empty = box.input() / "empty";
  fs::create_directory(empty);
  const RunResult r = RunProgram(LRIT_IMAGE, {"--output-dir", box.out().string(), empty.string()}, box.work());
  EXPECT_EQ(r.exit_code, 1) << r.errors;
  EXPECT_NE(r.errors.find(empty.string() + ": no .lrit files in this folder"), std::string::npos)
      << r.errors;
  const fs::path text = box.input() / "t.lrit";
  WriteBytes(text, lritgen::LritFile(2, {lritgen::Annotation("T.lrit")}, Bytes{'h', 'i'}));
  const RunResult none = RunProgram(LRIT_IMAGE, {"--output-dir", box.out().string(), text.string()}, box.work());
  EXPECT_EQ(none.exit_code, 0) << none.errors;
  EXPECT_NE(none.errors.find("no image among the 1 file taken"), std::string::npos) << none.errors;
  EXPECT_TRUE(Names(box.out()).empty());
}

}  // namespace
}  // namespace robustness
