// The load: one INSERT per record, logged before it runs, with the progress bar.
#pragma once

#include "base/ending.h"
#include "base/run_storage.h"
#include "csv/csv_stream.h"
#include "db/client/client.h"

namespace rowfeed {

// Reads the file through `stream` (opened here, closed again on every return), passes over the
// first skipRecords records, builds, logs and runs one statement per other record, in
// transactions of `commitEvery` (1: each in autocommit), prints the progress bar and, when
// every line is loaded, the summary (Continue). Otherwise prints its message and says which
// close is due; a stop leaves what autocommit would, and a statement the engine refused ends
// with ErrorLineStopReport, stopLine and stopRecord naming its record.
// Reads CsvNameBuffer, progressTotal, skipRecords, csvColumnCount, allColumns, rowCount,
// ColumnNameList, ColumnTypeTable; writes recordNumber, progressStep, blockCount, progressOpen,
// stopLine, stopRecord, LineBuffer, FieldSlots, StatementBuffer and the split state.
Ending LoadFile(RunStorage& s, CsvStream& stream, const char* tableName,
                client::ODatabase& database, long long commitEvery);

}  // namespace rowfeed
