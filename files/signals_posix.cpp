/*
 * Adds every signal to the calling thread's mask; SIGKILL and SIGSTOP cannot be blocked.
 */
#include <pthread.h>
#include <signal.h>

#include "files/signals.h"

namespace lrit {

void BlockSignalsOnThisThread() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

}  // namespace lrit
