// Signals are taken synchronously with sigwait, so the stop and the log reopening run as
// ordinary code on the main thread rather than inside a signal handler.
#include "app/signals.h"

#include <signal.h>

namespace ludora {
namespace {

sigset_t HandledSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void BlockStopSignals() {
  sigset_t set = HandledSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

int WaitForStopSignal(const std::function<void()>& on_hangup) {
  sigset_t set = HandledSignals();
  for (;;) {
    int number = 0;
    if (sigwait(&set, &number) != 0) continue;
    if (number != SIGHUP) return number;
    if (on_hangup) on_hangup();
  }
}

}  // namespace ludora
