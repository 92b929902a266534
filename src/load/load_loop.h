// The load: one INSERT per record, logged before it runs, with the progress bar.
#pragma once

#include "base/ending.h"
#include "base/run_storage.h"
#include "csv/csv_stream.h"
#include "db/client/client.h"

namespace rowfeed {

// Reads the file through `stream` (opened here, closed again on every return), builds, logs and
// runs one statement per record, in transactions of `commitEvery` (1: each in autocommit),
// prints the progress bar and, when every line is loaded, the summary (Continue). Otherwise
// prints its message and says which close is due; a stop leaves what autocommit would.
// Reads CsvNameBuffer, lineCount, csvColumnCount, allColumns, rowCount, ColumnNameList,
// ColumnTypeTable; writes recordNumber, progressStep, blockCount, LineBuffer, FieldSlots,
// StatementBuffer and the split state.
Ending LoadFile(RunStorage& s, CsvStream& stream, const char* tableName,
                client::ODatabase& database, long long commitEvery);

}  // namespace rowfeed
