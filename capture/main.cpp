// lrit-capture: receives an LRIT downlink from the receiver on USB and rebuilds every file it
// carries in the working directory, until a key is pressed. Takes no arguments.
#include "capture/capture.h"

#ifndef _WIN32
#include <signal.h>
#endif

int main(int, char**) {
#ifndef _WIN32
  // A console or pipe that went away must not end the capture: messages are lost, files
  // are not.
  signal(SIGPIPE, SIG_IGN);
#endif
  return Run_Capture();
}
