// Key input on POSIX: pipes, end of input, a terminal (a pseudo-terminal here) and the stop
// signals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "receiver/console_posix.h"

namespace {

using namespace lrit;

// Runs console::PosixInput over a pipe, /dev/null, a closed descriptor and the slave side of a
// pseudo-terminal. A test writes at the far end, then checks that KeyWaiting reports real
// characters only and that ReadKey returns them in order, or EOF once there are none. Tests that
// end in a signal or an exit run their body in a child process through EXPECT_EXIT, so the parent
// survives to check the exit status and the terminal mode left behind.
class Pipe {
 public:
  Pipe() { EXPECT_EQ(pipe(fds_), 0); }
  ~Pipe() {
    CloseWriter();
    close(fds_[0]);
  }
  int reader() const { return fds_[0]; }
  void Write(const char* text) { ASSERT_GT(write(fds_[1], text, strlen(text)), 0); }
  // Setting the descriptor to -1 lets the destructor call this again after an explicit close
  // without closing a number that may since belong to another file.
  void CloseWriter() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(PosixInput, ABytePipedInIsAKeyPressAndEndOfInputIsNot) {
  Pipe pipe;
  console::PosixInput input(pipe.reader());
  EXPECT_FALSE(input.KeyWaiting());
  pipe.Write("q");
  EXPECT_TRUE(input.KeyWaiting());
  EXPECT_TRUE(input.KeyWaiting()) << "a key seen stays seen until read";
  EXPECT_EQ(input.ReadKey(), 'q');
  EXPECT_FALSE(input.KeyWaiting());

  pipe.Write("ab");
  EXPECT_EQ(input.ReadKey(), 'a');
  EXPECT_EQ(input.ReadKey(), 'b');

  pipe.CloseWriter();
  // A pipe whose writer is gone still polls as ready, so readiness alone must not count as a key,
  // however often it is asked.
  EXPECT_FALSE(input.KeyWaiting());
  EXPECT_FALSE(input.KeyWaiting());
  EXPECT_EQ(input.ReadKey(), EOF) << "end of input does not block";
}

TEST(PosixInput, NoInputAtAllIsNeverAKeyPress) {
  const int null_fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(null_fd, 0);
  {
    console::PosixInput input(null_fd);
    EXPECT_FALSE(input.KeyWaiting());
    EXPECT_EQ(input.ReadKey(), EOF);
  }
  close(null_fd);

  // Duplicating an open descriptor and closing the copy yields a number known to be unused. If
  // null_fd was 0, standard input was not open to begin with and 0 has just been closed, so 1 is
  // duplicated instead.
  const int closed_fd = dup(null_fd == 0 ? 1 : 0);
  close(closed_fd);
  console::PosixInput closed(closed_fd);
  EXPECT_FALSE(closed.KeyWaiting());
  EXPECT_EQ(closed.ReadKey(), EOF);
}

// A pseudo-terminal stands in for the user's terminal.
class Terminal : public testing::Test {
 protected:
  // The slave can be opened only after grantpt and unlockpt. O_NOCTTY keeps it from becoming the
  // test's controlling terminal. Any failure leaves slave_ at -1, which skips the test.
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    }
    if (slave_ < 0) GTEST_SKIP() << "no pseudo-terminals here";
  }
  void TearDown() override {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  tcflag_t LocalFlags() const {
    struct termios mode = {};
    EXPECT_EQ(tcgetattr(slave_, &mode), 0);
    return mode.c_lflag;
  }
  // Waits (without a deadline that decides anything) until the terminal has passed input on.
  void WaitReadable() const {
    struct pollfd watch = {slave_, POLLIN, 0};
    poll(&watch, 1, 5000);
  }
  int master_ = -1;
  int slave_ = -1;
};

TEST_F(Terminal, AKeyCountsWithoutEnterAndTheModeComesBack) {
  const tcflag_t before = LocalFlags();
  ASSERT_NE(before & ICANON, 0u);
  {
    console::PosixInput input(slave_);
    EXPECT_EQ(LocalFlags() & (ICANON | ECHO), 0u);
    EXPECT_NE(LocalFlags() & ISIG, 0u) << "Ctrl+C must still raise SIGINT";
    EXPECT_FALSE(input.KeyWaiting());
    ASSERT_EQ(write(master_, "k", 1), 1);  // no Enter
    WaitReadable();
    EXPECT_TRUE(input.KeyWaiting());
    EXPECT_EQ(input.ReadKey(), 'k');
  }
  EXPECT_EQ(LocalFlags(), before);
}

// The mode belongs to the terminal, not the process, so the parent sees what the child left. abort
// runs no destructors, so the restore cannot rely on PosixInput's. Exit code 3 keeps the test from
// passing when the mode was never changed.
TEST_F(Terminal, ModeComesBackWhenTheProgramDiesOfAFatalSignal) {
  const tcflag_t before = LocalFlags();
  EXPECT_EXIT(
      {
        console::PosixInput input(slave_);
        if ((LocalFlags() & ICANON) != 0) std::_Exit(3);
        std::abort();
      },
      testing::KilledBySignal(SIGABRT), "");
  EXPECT_EQ(LocalFlags(), before);
}

TEST(StopSignals, FirstSignalAsksForAStopAndASecondEndsTheProcess) {
  EXPECT_EXIT(
      {
        Pipe pipe;
        console::PosixInput input(pipe.reader());
        console::InstallStopSignals();
        if (input.KeyWaiting() || console::StopRequested()) std::_Exit(3);
        raise(SIGTERM);
        if (!console::StopRequested() || !input.KeyWaiting()) std::_Exit(4);
        if (input.ReadKey() != EOF) std::_Exit(5);  // a stop is not a character
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
  // The exit with 0 is reached only if the second SIGINT fails to kill the child, and then the
  // expectation fails.
  EXPECT_EXIT(
      {
        console::InstallStopSignals();
        raise(SIGINT);
        raise(SIGINT);
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGINT), "");
}

}  // namespace
