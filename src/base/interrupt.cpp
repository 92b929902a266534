#include "base/interrupt.h"

#include <signal.h>

namespace rowfeed {

namespace {

volatile sig_atomic_t stopRequested = 0;

}  // namespace

bool StopRequested() { return stopRequested != 0; }

}  // namespace rowfeed
