// Files written under a temporary name and put in place whole (common/temporary.h): what
// a temporary's name tells, which leftovers a new run removes, what may sit at a name,
// links planted where a temporary is made, and stop signals while one is written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/disk.h"
#include "common/temporary.h"
#include "tests/support/files.h"
#include "tests/support/output_sandbox.h"

namespace lrit {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using lrit_test::ReadBytes;
using lrit_test::WriteBytes;

// The names in `dir`.
std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The names in `dir` that are temporaries'.
std::set<std::string> Temporaries(const fs::path& dir) {
  std::set<std::string> names;
  for (const std::string& n : Names(dir))
    if (TemporaryOwner(n)) names.insert(n);
  return names;
}

// The id of a process that has ended (and been waited for).
uint64_t EndedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return static_cast<uint64_t>(child);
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

TEST(TemporaryName, TellsItsOwnerAndNothingElseDoes) {
  struct Case {
    const char* name;
    std::optional<uint64_t> owner;  // expected
  };
  const Case cases[] = {
      {".T.lrit.lrit-1234-ab12cd", 1234},
      {".stats.json.lrit-77-zzzzzz", 77},
      {".a.lrit-1-000000", 1},
      {".x.lrit-5-.lrit-99-abcdef", 99},  // the last marker counts
      {"T.lrit.lrit-1234-ab12cd", std::nullopt},    // not hidden
      {".T.lrit.lrit-ab12cd", std::nullopt},        // no process id
      {".T.lrit.lrit-12x4-ab12cd", std::nullopt},   // not a number
      {".T.lrit.lrit-1234-AB12CD", std::nullopt},   // not ours: upper case
      {".T.lrit.lrit-1234-ab12c", std::nullopt},    // five random characters
      {".T.lrit.lrit-1234-ab12cde", std::nullopt},  // seven
      {"..lrit-1234-ab12cd", std::nullopt},         // no name before the marker
      {".T.lrit.lrit--ab12cd", std::nullopt},
      {".T.lrit.lrit-12345678901234567890-ab12cd", std::nullopt},  // past 64 bits
      {"T.lrit.part", std::nullopt},
      {".T.lrit", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TemporaryOwner(c.name), c.owner) << c.name;
  }
  // One made here names this process, is hidden, and lies in the folder given.
  lrit_test::output_sandbox box("lrit-temporary");
  Result<temporary> made = CreateTemporary(box.out().string(), "IMG_01.lrit");
  ASSERT_TRUE(made.ok()) << made.why();
  std::fclose(made.value().stream);
  EXPECT_EQ(TemporaryOwner(made.value().name), disk::ProcessId());
  EXPECT_EQ(made.value().name.rfind(".IMG_01.lrit.lrit-", 0), 0u) << made.value().name;
  EXPECT_EQ(Names(box.out()), std::set<std::string>{made.value().name});
}

// A run that was killed leaves its temporaries; the next removes those, and only those:
// regular files under a temporary's name whose process has ended.
TEST(TemporaryName, OrphansOfEndedRunsAreRemovedAndNothingElse) {
  lrit_test::output_sandbox box("lrit-orphans");
  const fs::path dir = box.out();
  const uint64_t ended = EndedProcess();
  ASSERT_TRUE(disk::ProcessEnded(ended)) << "process id " << ended << " taken again at once";
  const std::string gone = std::to_string(ended);
  const std::string alive = std::to_string(getppid());
  const std::string self = std::to_string(getpid());
  const fs::path outside = box.input() / "victim";
  WriteBytes(outside, Bytes{'v'});
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;  // input
    bool removed;                               // expected
  };
  const auto file = [](const fs::path& p) { WriteBytes(p, Bytes(100, 1)); };
  const Case cases[] = {
      {".A.lrit.lrit-" + gone + "-abcdef", file, true},
      {".stats.json.lrit-" + gone + "-zz0000", file, true},
      {".B.lrit.lrit-" + alive + "-abcdef", file, false},
      {".C.lrit.lrit-" + self + "-abcdef", file, false},
      {".D.lrit.lrit-" + gone + "-linkkk",
       [&](const fs::path& p) { fs::create_symlink(outside, p); }, false},
      {".E.lrit.lrit-" + gone + "-dirrrr", [](const fs::path& p) { fs::create_directory(p); },
       false},
      {".F.lrit.lrit-abcdef", file, false},  // no process id: whose it is cannot be told
      {"G.lrit", file, false},
      {"G.lrit.part", file, false},
      {"H.lrit.lrit-" + gone + "-abcdef", file, false},  // not hidden: not a temporary
  };
  std::set<std::string> kept;
  std::vector<std::string> expected_removed;
  for (const Case& c : cases) {
    c.make(dir / c.name);
    if (c.removed) {
      expected_removed.push_back(c.name);
    } else {
      kept.insert(c.name);
    }
  }
  std::vector<std::string> removed = RemoveOrphanedTemporaries(dir.string());
  std::sort(removed.begin(), removed.end());
  std::sort(expected_removed.begin(), expected_removed.end());
  EXPECT_EQ(removed, expected_removed);
  EXPECT_EQ(Names(dir), kept);
  EXPECT_EQ(ReadBytes(outside), Bytes{'v'});
  EXPECT_TRUE(fs::is_symlink(dir / (".D.lrit.lrit-" + gone + "-linkkk")));
}

// What sits at a file's name when it is put in place (or appears there while it is
// written): a regular file or a link is replaced (the link itself, never its target);
// anything else, or a link to it, is refused and left as it was, the temporary removed.
TEST(WholeFile, WhatSitsAtTheName) {
  struct Case {
    const char* what;
    std::function<bool(const fs::path& at, const fs::path& outside)> make;  // input; false: skip
    const char* refusal;  // expected: nullptr when the file takes the name, else in the error
  };
  const auto file = [](const fs::path& at, const fs::path&) {
    WriteBytes(at, Bytes{'o', 'l', 'd'});
    return true;
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) { return true; }, nullptr},
      {"regular file", file, nullptr},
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
      {"hard link to a file outside",
       [](const fs::path& at, const fs::path& outside) {
         WriteBytes(outside, Bytes{'v'});
         fs::create_hard_link(outside, at);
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
         // The null device's numbers, made here: only root may.
         return mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
       },
       "a device is at that name"},
      {"link to a FIFO",
       [](const fs::path& at, const fs::path& outside) {
         fs::create_symlink(outside, at);
         return mkfifo(outside.c_str(), 0644) == 0;
       },
       "a link to a FIFO"},
      {"link to a directory",
       [](const fs::path& at, const fs::path& outside) {
         fs::create_symlink(outside, at);
         return fs::create_directory(outside);
       },
       "a link to a directory"},
      {"link to a device (as /dev/stdout is)",
       [](const fs::path& at, const fs::path&) {
         fs::create_symlink("/dev/null", at);
         return true;
       },
       "a link to a device"},
  };
  const Bytes content = {'n', 'e', 'w'};
  for (const Case& c : cases) {
    // Put there before the file is begun, or while it is written.
    for (const bool while_written : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (while_written ? ", made while written" : ""));
      lrit_test::output_sandbox box("lrit-whole");
      const fs::path at = box.out() / "x.png", outside = box.input() / "outside";
      WholeFile f;
      if (!while_written && !c.make(at, outside)) {
        std::printf("skipped (needs root): %s\n", c.what);
        continue;
      }
      const Status created = f.Create(at.string());
      if (while_written && !c.make(at, outside)) {
        std::printf("skipped (needs root): %s\n", c.what);
        continue;
      }
      const fs::file_type occupant = fs::symlink_status(at).type();
      const bool before_outside = fs::exists(fs::symlink_status(outside));
      const Bytes outside_bytes =
          fs::is_regular_file(outside) ? ReadBytes(outside) : Bytes{};
      Status done = created;
      if (created.ok()) {
        ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), f.stream()), content.size());
        done = f.Finish(while_written);  // synced or not, the same outcome
      }
      if (c.refusal == nullptr) {
        ASSERT_TRUE(done.ok()) << done.why();
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
        EXPECT_EQ(ReadBytes(at), content);
      } else {
        ASSERT_FALSE(done.ok());
        EXPECT_NE(done.why().find(c.refusal), std::string::npos) << done.why();
        EXPECT_EQ(fs::symlink_status(at).type(), occupant);  // left as it was
      }
      // What a link led to is as it was.
      EXPECT_EQ(fs::exists(fs::symlink_status(outside)), before_outside);
      if (fs::is_regular_file(outside)) {
        EXPECT_EQ(ReadBytes(outside), outside_bytes);
      }
      EXPECT_TRUE(Temporaries(box.out()).empty());
    }
  }
}

// A link planted where a temporary is made is never followed: the creation fails as for
// any name taken, and nothing is made or written where the link leads.
TEST(WholeFile, LinkPlantedAtATemporarysNameIsNeverFollowed) {
  for (const bool target_exists : {true, false}) {
    SCOPED_TRACE(target_exists ? "link to a file" : "dangling link");
    lrit_test::output_sandbox box("lrit-planted");
    const fs::path target = box.input() / "target", at = box.out() / ".x.png.lrit-1-aaaaaa";
    if (target_exists) WriteBytes(target, Bytes{'t'});
    fs::create_symlink(target, at);
    int error = 0;
    FILE* f = disk::CreateNew(at.string(), error);
    EXPECT_EQ(f, nullptr);
    if (f != nullptr) std::fclose(f);
    EXPECT_TRUE(disk::IsExists(error)) << disk::ErrorText(error);
    EXPECT_EQ(fs::exists(target), target_exists);
    if (target_exists) {
      EXPECT_EQ(ReadBytes(target), Bytes{'t'});
    }
    EXPECT_TRUE(fs::is_symlink(at));
  }
}

// A program with no orderly stop (lrit-image) removes the file it is writing when a stop
// signal ends it, and still ends by that signal.
TEST(WholeFile, StopSignalRemovesTheFileBeingWritten) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(strsignal(sig));
    lrit_test::output_sandbox box("lrit-stop");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      disk::RemoveEnrolledOnStopSignals();
      WholeFile f;
      if (!f.Create((box.out() / "x.png").string()).ok()) _exit(1);
      std::fputs("half a picture", f.stream());
      std::fflush(f.stream());
      const char c = 'r';
      if (write(ready[1], &c, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);  // the temporary is written
    close(ready[0]);
    ASSERT_EQ(Temporaries(box.out()).size(), 1u);
    kill(child, sig);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_TRUE(Names(box.out()).empty()) << *Names(box.out()).begin();
  }
}

}  // namespace
}  // namespace lrit
