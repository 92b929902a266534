#include "base/interrupt.h"

#include <signal.h>
#include <string.h>
#include <time.h>

namespace rowfeed {

namespace {

volatile sig_atomic_t stopRequested = 0;

// `timeout` and a terminal's ^C reach the process group: a program run under `timeout` gets
// the signal from timeout itself and again as a member of the group, at the same moment. So a
// signal of a kind already received counts as the same request for this long after the
// first; only a later one ends the process at once.
constexpr long SameRequestNanoseconds = 1000000000L;

// The first signal of each kind: whether it came, and when (CLOCK_MONOTONIC).
struct FirstSignal {
  int signal;
  volatile sig_atomic_t seen;
  struct timespec at;
};
FirstSignal firstSignals[] = {{SIGINT, 0, {0, 0}}, {SIGTERM, 0, {0, 0}}, {SIGHUP, 0, {0, 0}}};

long long NanosecondsBetween(const struct timespec& from, const struct timespec& to) {
  return (static_cast<long long>(to.tv_sec) - from.tv_sec) * 1000000000LL +
         (to.tv_nsec - from.tv_nsec);
}

// Async-signal-safe: clock_gettime, sigaction and raise only.
void RequestStop(int signal) {
  stopRequested = 1;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  for (FirstSignal& first : firstSignals) {
    if (first.signal != signal) continue;
    if (!first.seen) {
      first.at = now;
      first.seen = 1;
      return;
    }
    if (NanosecondsBetween(first.at, now) < SameRequestNanoseconds) return;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);  // delivered once this handler returns: the default action ends the process
    return;
  }
}

void AskToStopOn(int signal) {
  struct sigaction old;
  if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  // SA_RESTART: a console write or a file read is not cut short by the first.
  action.sa_flags = SA_RESTART;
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
