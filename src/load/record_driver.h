// The record driver: the one walk over the load's records. It reads each record (its first
// line and its number), builds its statement, logs it, and hands it to the run's policy:
// each in autocommit, batches of N, or the check; any of them may reject failing records up
// to a limit instead of stopping at the first.
#pragma once

#include "base/ending.h"
#include "base/run_storage.h"
#include "csv/record_reader.h"
#include "db/client/client.h"
#include "load/batch.h"
#include "load/check.h"
#include "load/rejects.h"
#include "load/statement_log.h"

namespace rowfeed {

// The files the run writes, owned by the run.
struct RunFiles {
  StatementLog log;
  RejectFiles rejects;
};

struct DriveSettings {
  long long commitEvery = 1;  // statements per transaction; 1: each in autocommit
  long long maxErrors = 0;    // records that may be rejected; 0: the first failure stops
  bool check = false;         // run every statement and keep none; no log
};

// Reads the file through the reader (its stream opened here, closed again on every return),
// passes over the first skipRecords records, builds, logs and runs one statement per other record
// as `settings` say, prints the progress bar and, when every record is done, the summary
// (Continue). Otherwise prints its message and says which close is due; a stop leaves what
// autocommit would, and a statement the engine refused ends with ErrorLineStopReport, stopLine and
// stopRecord naming its record. A check ends as EndCheck says (load/check.h).
// Reads the reader's name, settings and shape, and allColumns, rowCount, ColumnNameList,
// ColumnTypeTable; writes the reader's record in hand, progressStep, blockCount, progressOpen,
// stopLine, stopRecord, StatementBuffer.
// The policies' storage, which the run owns: the batches' statements, the check's records in
// flight.
struct PolicyAreas {
  BatchAreas batches;
  CheckWindow check;
};

Ending DriveRecords(RunStorage& s, RecordReader& reader, const char* tableName,
                    client::ODatabase& database, const DriveSettings& settings, RunFiles& files,
                    PolicyAreas& areas);

}  // namespace rowfeed
