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

class Pipe {
 public:
  Pipe() { EXPECT_EQ(pipe(fds_), 0); }
  ~Pipe() {
    Close_Writer();
    close(fds_[0]);
  }
  int reader() const { return fds_[0]; }
  void Write(const char* text) { ASSERT_GT(write(fds_[1], text, strlen(text)), 0); }
  void Close_Writer() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(PosixInput, ABytePipedInIsAKeyPressAndEndOfInputIsNot) {
  Pipe pipe;
  console::posix_input input(pipe.reader());
  EXPECT_FALSE(input.key_waiting());
  pipe.Write("q");
  EXPECT_TRUE(input.key_waiting());
  EXPECT_TRUE(input.key_waiting()) << "a key seen stays seen until read";
  EXPECT_EQ(input.read_key(), 'q');
  EXPECT_FALSE(input.key_waiting());

  pipe.Write("ab");
  EXPECT_EQ(input.read_key(), 'a');
  EXPECT_EQ(input.read_key(), 'b');

  pipe.Close_Writer();
  EXPECT_FALSE(input.key_waiting());
  EXPECT_FALSE(input.key_waiting());
  EXPECT_EQ(input.read_key(), EOF) << "end of input does not block";
}

TEST(PosixInput, NoInputAtAllIsNeverAKeyPress) {
  const int null_fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(null_fd, 0);
  {
    console::posix_input input(null_fd);
    EXPECT_FALSE(input.key_waiting());
    EXPECT_EQ(input.read_key(), EOF);
  }
  close(null_fd);

  const int closed_fd = dup(null_fd == 0 ? 1 : 0);
  close(closed_fd);
  console::posix_input closed(closed_fd);
  EXPECT_FALSE(closed.key_waiting());
  EXPECT_EQ(closed.read_key(), EOF);
}

// A pseudo-terminal stands in for the user's terminal.
class Terminal : public testing::Test {
 protected:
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
  tcflag_t Local_Flags() const {
    struct termios mode = {};
    EXPECT_EQ(tcgetattr(slave_, &mode), 0);
    return mode.c_lflag;
  }
  // Waits (without a deadline that decides anything) until the terminal has passed input on.
  void Wait_Readable() const {
    struct pollfd watch = {slave_, POLLIN, 0};
    poll(&watch, 1, 5000);
  }
  int master_ = -1;
  int slave_ = -1;
};

TEST_F(Terminal, AKeyCountsWithoutEnterAndTheModeComesBack) {
  const tcflag_t before = Local_Flags();
  ASSERT_NE(before & ICANON, 0u);
  {
    console::posix_input input(slave_);
    EXPECT_EQ(Local_Flags() & (ICANON | ECHO), 0u);
    EXPECT_NE(Local_Flags() & ISIG, 0u) << "Ctrl+C must still raise SIGINT";
    EXPECT_FALSE(input.key_waiting());
    ASSERT_EQ(write(master_, "k", 1), 1);  // no Enter
    Wait_Readable();
    EXPECT_TRUE(input.key_waiting());
    EXPECT_EQ(input.read_key(), 'k');
  }
  EXPECT_EQ(Local_Flags(), before);
}

TEST_F(Terminal, ModeComesBackWhenTheProgramDiesOfAFatalSignal) {
  const tcflag_t before = Local_Flags();
  EXPECT_EXIT(
      {
        console::posix_input input(slave_);
        if ((Local_Flags() & ICANON) != 0) std::_Exit(3);
        std::abort();
      },
      testing::KilledBySignal(SIGABRT), "");
  EXPECT_EQ(Local_Flags(), before);
}

TEST(StopSignals, FirstSignalAsksForAStopAndASecondEndsTheProcess) {
  EXPECT_EXIT(
      {
        Pipe pipe;
        console::posix_input input(pipe.reader());
        console::Install_Stop_Signals();
        if (input.key_waiting() || console::Stop_Requested()) std::_Exit(3);
        raise(SIGTERM);
        if (!console::Stop_Requested() || !input.key_waiting()) std::_Exit(4);
        if (input.read_key() != EOF) std::_Exit(5);  // a stop is not a character
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        console::Install_Stop_Signals();
        raise(SIGINT);
        raise(SIGINT);
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGINT), "");
}

}  // namespace
