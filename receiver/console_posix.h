// POSIX key input, exposed for its tests; the program reaches it through console.h.
#pragma once

namespace lrit::console {

// Key presses arriving on one file descriptor.
//
// A terminal is switched to non-canonical input without echo for the object's lifetime, so a
// key counts without Enter; the previous mode comes back in the destructor, and also when the
// process is suspended (Ctrl+Z) or killed by a fatal signal. Anything else (pipe, file) is
// read a byte at a time: a byte is a key press, end of file is not.
class PosixInput {
 public:
  explicit PosixInput(int fd);
  ~PosixInput();
  PosixInput(const PosixInput&) = delete;
  PosixInput& operator=(const PosixInput&) = delete;

  // True when a key press is waiting or a stop signal arrived. The key is taken from the
  // input (so that it cannot reach the shell after exit) and kept for ReadKey().
  bool KeyWaiting();
  // Blocks for one key and returns it; EOF at end of input, on a read error or after a stop
  // signal.
  int ReadKey();

 private:
  // Returns true when a byte was taken into pending_; blocks for at most timeout_ms (-1: no
  // limit).
  bool TakeByte(int timeout_ms);

  int fd_;
  bool at_end_ = false;
  int pending_ = -1;  // a key taken by KeyWaiting() and not yet read, or -1
};

// SIGINT, SIGTERM and SIGHUP (unless ignored, as under nohup) then ask for a stop instead of
// ending the process; a second one ends it the usual way (after restoring the terminal).
void InstallStopSignals();
// True once a stop signal has arrived.
bool StopRequested();

}  // namespace lrit::console
