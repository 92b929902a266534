// What a load came to, for the run's report: where it stopped and what may be in doubt.
#pragma once

#include "base/limits.h"

namespace rowfeed {

struct LoadOutcome {
  // The record in hand: read and numbered, not known to have run; what a stop report names.
  // With batches a failure may name an earlier record.
  long long stopRecord = 0;
  long long stopLine = 0;
  // A load that ended in doubt: records stopRecord to doubtLastRecord (lines stopLine to
  // doubtLastLine) may or may not have committed; doubtQuery tells which later ("" when
  // nothing does).
  long long doubtLastRecord = 0;
  long long doubtLastLine = 0;
  char doubtQuery[DoubtQuerySize] = "";
  // The server reached again was not the one the batch ran on (client::Failure::otherServer):
  // the query's "committed" may be another transaction's.
  bool doubtOtherServer = false;
  // The ten-block bar: records a block, blocks printed, and whether they stand on a line not
  // yet ended.
  struct Progress {
    long long step = 0;
    int blocks = 0;
    bool open = false;
  } progress;
};

}  // namespace rowfeed
