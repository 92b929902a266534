// The record driver: the one walk over the load's records. It reads each record (its first
// line and its number), builds its statement and hands it to the run's policy (load/policy.h).
#pragma once

#include "base/ending.h"
#include "csv/record_reader.h"
#include "db/client/client.h"
#include "db/column_plan.h"
#include "load/load_outcome.h"
#include "load/policy.h"

namespace rowfeed {

struct DriveSettings {
  long long commitEvery = 1;       // statements per transaction; 1: each in autocommit
  long long maxErrors = 0;         // records that may be rejected; 0: the first failure stops
  bool check = false;              // run every statement and keep none; no log
  const char* dateMask = nullptr;  // --date-format: how the file writes its DATE values
};

// Reads the file through the reader (opened here, closed again on every return), passes over
// the first skipRecords records, builds, logs and runs one statement per other record as `settings`
// say, prints the progress bar and, when every record is done, the summary (Continue).
// Otherwise prints its message and says which close is due; `outcome` says where it stopped.
// A stop leaves what autocommit would, and a statement the engine refused ends with
// ErrorLineStopReport naming its record. A check ends as EndCheck says (load/check.h).
// Each statement is built in `statementBuffer` (StatementBufferSize bytes).
Ending DriveRecords(RecordReader& reader, char* statementBuffer, const ColumnPlan& columns,
                    const char* tableName, client::ODatabase& database,
                    const DriveSettings& settings, RunFiles& files, PolicyAreas& areas,
                    LoadOutcome& outcome);

}  // namespace rowfeed
