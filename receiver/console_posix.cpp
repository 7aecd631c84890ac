// Console and clock on POSIX systems (Linux, macOS).
#include "receiver/console_posix.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

#include "receiver/console.h"

namespace lrit::console {

namespace {

volatile sig_atomic_t stop_requested = 0;

// The terminal whose mode was changed, and the mode to give back. Signal handlers read them,
// so they are plain globals written only while no handler of ours is installed.
int terminal_fd = -1;
struct termios terminal_saved;
struct termios terminal_raw;

// Signals whose default action ends the process (other than the stop signals): the terminal
// gets its mode back before that action runs.
constexpr int kFatalSignals[] = {SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,
                                 SIGFPE,  SIGSEGV, SIGPIPE, SIGALRM, SIGUSR1,   SIGUSR2,
                                 SIGXCPU, SIGXFSZ, SIGSYS,  SIGPROF, SIGVTALRM};
constexpr int kFatalSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
struct sigaction previous_fatal[kFatalSignalCount];
struct sigaction previous_tstp;

void RestoreTerminal() {
  if (terminal_fd >= 0) tcsetattr(terminal_fd, TCSANOW, &terminal_saved);
}

void SetAction(int sig, void (*handler)(int), int flags, struct sigaction* previous) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, previous);
}

void OnFatalSignal(int sig) {
  // Installed with SA_RESETHAND: the default action runs when the signal comes again.
  RestoreTerminal();
  raise(sig);
}

void OnSuspend(int sig) {
  // Give the shell its terminal mode back, stop, and take non-canonical input up again when
  // continued.
  RestoreTerminal();
  SetAction(sig, SIG_DFL, 0, nullptr);
  raise(sig);  // SA_NODEFER: delivered now, the process stops here
  SetAction(sig, OnSuspend, SA_NODEFER | SA_RESTART, nullptr);
  if (terminal_fd >= 0) tcsetattr(terminal_fd, TCSANOW, &terminal_raw);
}

void OnStopSignal(int sig) {
  if (stop_requested) {
    // Asked twice: the shutdown is stuck somewhere, so end the usual way.
    RestoreTerminal();
    SetAction(sig, SIG_DFL, 0, nullptr);
    raise(sig);
    return;
  }
  stop_requested = 1;
}

}  // namespace

PosixInput::PosixInput(int fd) : fd_(fd) {
  if (!isatty(fd) || terminal_fd >= 0) return;
  if (tcgetattr(fd, &terminal_saved) != 0) return;
  terminal_raw = terminal_saved;
  terminal_raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // ISIG stays: Ctrl+C works
  terminal_raw.c_cc[VMIN] = 1;
  terminal_raw.c_cc[VTIME] = 0;
  for (int i = 0; i < kFatalSignalCount; ++i) {
    // A signal the caller chose to ignore (nohup's SIGHUP, an ignored SIGXFSZ) stays ignored.
    sigaction(kFatalSignals[i], nullptr, &previous_fatal[i]);
    if (previous_fatal[i].sa_handler == SIG_IGN) continue;
    SetAction(kFatalSignals[i], OnFatalSignal, SA_RESETHAND | SA_NODEFER, nullptr);
  }
  SetAction(SIGTSTP, OnSuspend, SA_NODEFER | SA_RESTART, &previous_tstp);
  terminal_fd = fd;
  tcsetattr(fd, TCSANOW, &terminal_raw);
}

PosixInput::~PosixInput() {
  if (terminal_fd != fd_) return;
  RestoreTerminal();
  for (int i = 0; i < kFatalSignalCount; ++i) sigaction(kFatalSignals[i], &previous_fatal[i], nullptr);
  sigaction(SIGTSTP, &previous_tstp, nullptr);
  terminal_fd = -1;
}

bool PosixInput::TakeByte(int timeout_ms) {
  while (!at_end_ && pending_ < 0 && !stop_requested) {
    struct pollfd watch = {fd_, POLLIN, 0};
    const int ready = poll(&watch, 1, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      at_end_ = true;
      break;
    }
    if (ready == 0) return false;
    if ((watch.revents & POLLNVAL) != 0) {  // no standard input at all
      at_end_ = true;
      break;
    }
    unsigned char byte = 0;
    const ssize_t got = read(fd_, &byte, 1);
    if (got == 1) {
      pending_ = byte;
    } else if (got == 0) {
      at_end_ = true;  // end of input is not a key press
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      at_end_ = true;
    } else if (timeout_ms == 0) {
      return false;
    }
  }
  return pending_ >= 0;
}

bool PosixInput::KeyWaiting() {
  if (stop_requested) return true;
  return TakeByte(0);
}

int PosixInput::ReadKey() {
  if (!TakeByte(-1)) return EOF;
  const int key = pending_;
  pending_ = -1;
  return key;
}

void InstallStopSignals() {
  SetAction(SIGINT, OnStopSignal, 0, nullptr);
  SetAction(SIGTERM, OnStopSignal, 0, nullptr);
  // A closed terminal or SSH session stops the program as SIGTERM does, with its files
  // closed; started under nohup (SIGHUP ignored) it keeps running.
  struct sigaction hangup;
  if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) {
    SetAction(SIGHUP, OnStopSignal, 0, nullptr);
  }
}

bool StopRequested() { return stop_requested != 0; }

namespace {

// Standard input as the program sees it, set up at the first console call together with the
// stop signals.
PosixInput& StandardInput() {
  static const bool signals_caught = (InstallStopSignals(), true);
  (void)signals_caught;
  static PosixInput input(STDIN_FILENO);
  return input;
}

bool PosixKbhit() {
  static const bool flushed = (std::fflush(stdout), true);  // start-up messages show now
  (void)flushed;
  return StandardInput().KeyWaiting();
}

int PosixGetchar() {
  std::fflush(stdout);
  return StandardInput().ReadKey();
}

void PosixSleep(uint32_t milliseconds) {
  StandardInput();  // stop signals are caught from the first pause on
  struct timespec left = {static_cast<time_t>(milliseconds / 1000),
                          static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

const ops platform = {PosixKbhit, PosixGetchar, PosixSleep};

}  // namespace lrit::console
