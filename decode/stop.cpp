/*
 * The handler only stores the signal's number, which StopRequested polls; nothing clears it, so a
 * stop request holds for the whole run.
 */
#include "decode/stop.h"

#include <signal.h>

namespace lrit {

namespace {

volatile sig_atomic_t stop_signal = 0;

void OnStopSignal(int sig) { stop_signal = sig; }

}  // namespace

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() { return stop_signal != 0; }

}  // namespace lrit
