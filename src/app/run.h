#pragma once

#include "base/limits.h"
#include "csv/record_reader.h"
#include "db/column_plan.h"
#include "db/typed_names.h"
#include "load/load_outcome.h"
#include "load/policy.h"

namespace rowfeed {

// What one run owns: built once by main (megabytes, of which a run touches only what it uses:
// static storage, zero from the start) and passed down; nothing of it is allocated per record.
struct RunState {
  RecordReader reader;                        // the file, the record in hand and its fields
  char StatementBuffer[StatementBufferSize];  // the INSERT of the record in hand
  TypedNames typedNames;                      // the typed names in the file's encoding
  ColumnPlan columnPlan;                      // the columns they resolve to
  RunFiles files;
  PolicyAreas policyAreas;  // the batches' statements and the check's records in flight
  LoadOutcome outcome;
};

// One run of the program: returns 0 for a complete load with a clean close (or for --help and
// --version), 2 for one that left records out, -1 otherwise. The secrets of argv were taken out
// before (app/secrets.h).
int RunRowfeed(int argc, char** argv, RunState& run);

}  // namespace rowfeed
