// Console and clock on Windows. The console reads keys without Enter (conio), so there is no
// mode to change or restore. Pipes and files are read a byte at a time without blocking.
#include <conio.h>
#include <windows.h>

#include <cstdio>

#include "receiver/console.h"

namespace lrit::console {

namespace {

volatile LONG stop_requested = 0;

bool StopRequested() { return InterlockedCompareExchange(&stop_requested, 0, 0) != 0; }

// Runs on a thread of its own. Ctrl+C and Ctrl+Break count as a key press. When the console
// window closes or the session ends, Windows ends the process as soon as this returns, so it
// waits while the main thread shuts down (Windows allows a few seconds).
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      InterlockedExchange(&stop_requested, 1);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      InterlockedExchange(&stop_requested, 1);
      ::Sleep(10000);
      return TRUE;
    default:
      return FALSE;
  }
}

enum class input_kind { console, pipe, file };

class StandardInput {
 public:
  StandardInput() : handle_(GetStdHandle(STD_INPUT_HANDLE)) {
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    DWORD mode = 0;
    if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE) {
      at_end_ = true;
    } else if (GetConsoleMode(handle_, &mode)) {
      kind_ = input_kind::console;
    } else if (GetFileType(handle_) == FILE_TYPE_PIPE) {
      kind_ = input_kind::pipe;
    } else {
      kind_ = input_kind::file;
    }
  }

  // Takes a waiting key, if any, without blocking.
  bool KeyWaiting() {
    if (StopRequested() || pending_ >= 0) return true;
    if (at_end_) return false;
    switch (kind_) {
      case input_kind::console:
        if (_kbhit() == 0) return false;
        pending_ = _getch();
        // Function and arrow keys arrive as a prefix and a code: take both.
        if ((pending_ == 0 || pending_ == 0xE0) && _kbhit() != 0) _getch();
        return true;
      case input_kind::pipe: {
        DWORD available = 0;
        if (!PeekNamedPipe(handle_, nullptr, 0, nullptr, &available, nullptr)) {
          at_end_ = true;  // writer gone: end of input, not a key press
          return false;
        }
        return available > 0 && ReadByte();
      }
      case input_kind::file:
        return ReadByte();
    }
    return false;
  }

  int ReadKey() {
    std::fflush(stdout);
    while (!KeyWaiting()) {
      if (at_end_) return EOF;
      if (kind_ == input_kind::console) {
        WaitForSingleObject(handle_, 50);
      } else {
        ::Sleep(10);
      }
    }
    if (pending_ < 0) return EOF;  // a stop request, not a key
    const int key = pending_;
    pending_ = -1;
    return key;
  }

 private:
  bool ReadByte() {
    unsigned char byte = 0;
    DWORD got = 0;
    if (!ReadFile(handle_, &byte, 1, &got, nullptr) || got == 0) {
      at_end_ = true;
      return false;
    }
    pending_ = byte;
    return true;
  }

  HANDLE handle_;
  input_kind kind_ = input_kind::file;
  bool at_end_ = false;
  int pending_ = -1;
};

StandardInput& Input() {
  static StandardInput input;
  return input;
}

bool WinKbhit() {
  static const bool flushed = (std::fflush(stdout), true);  // start-up messages show now
  (void)flushed;
  return Input().KeyWaiting();
}

int WinGetchar() { return Input().ReadKey(); }

void WinSleep(uint32_t milliseconds) {
  Input();  // Ctrl+C is caught from the first pause on
  ::Sleep(milliseconds);
}

}  // namespace

const ops platform = {WinKbhit, WinGetchar, WinSleep};

}  // namespace lrit::console
