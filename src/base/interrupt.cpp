#include "base/interrupt.h"

#include <signal.h>
#include <string.h>

namespace rowfeed {

namespace {

volatile sig_atomic_t stopRequested = 0;

void RequestStop(int /*signal*/) { stopRequested = 1; }

void AskToStopOn(int signal) {
  struct sigaction old;
  if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND: the second signal of the kind meets the default action and ends the
  // process. SA_RESTART: a console write or a file read is not cut short by the first.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigaction(signal, &action, nullptr);
}

void Ignore(int signal) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
  Ignore(SIGPIPE);
  Ignore(SIGXFSZ);
  AskToStopOn(SIGINT);
  AskToStopOn(SIGTERM);
  AskToStopOn(SIGHUP);
}

bool StopRequested() { return stopRequested != 0; }

}  // namespace rowfeed
