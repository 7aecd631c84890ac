// Console and clock: the key-press test, the one-character read and the millisecond pause.
// They live in a namespace of their own because Windows and the C library already own the
// plain names.
//
// On a terminal a key press is seen without Enter and the terminal's mode is restored however
// the program ends. When standard input is a pipe or a file, an arriving byte counts as a key
// press and end of file never does, so a service started with no input keeps running.
// Ctrl+C, SIGINT, SIGTERM and SIGHUP unless ignored (Windows: Ctrl+C, Ctrl+Break, closing the
// console) count as a key press, so the program's ordinary shutdown runs and no buffered file
// data is lost.
#pragma once

#include <cstdint>

namespace lrit::console {

// True when a key press is waiting. The key is not consumed from a terminal.
bool kbhit();
// Waits for one character from standard input and returns it, or EOF when input has ended
// or a stop signal arrived. Pending standard output is flushed first, so a prompt shows.
int getchar();
void Sleep(uint32_t milliseconds);

// The implementation in use; tests put a scripted console and a fake clock in its place.
struct ops {
  bool (*kbhit)();
  int (*getchar)();
  void (*sleep)(uint32_t milliseconds);
};
// The platform's own console (console_posix.cpp or console_win32.cpp).
extern const ops platform;
// Makes `replacement` the console in use; null restores the platform's.
void Use(const ops* replacement);

}  // namespace lrit::console
