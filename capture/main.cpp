// lrit-capture: receives an LRIT downlink from the receiver on USB and rebuilds every file it
// carries in the working directory, until a key is pressed. Takes no arguments.
#include "capture/capture.h"

int main(int, char**) { return RunCapture(); }
