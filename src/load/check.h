// The check: every statement of the load run and taken back, to learn which records would fail.
#pragma once

#include "base/ending.h"
#include "base/run_storage.h"
#include "csv/csv_stream.h"
#include "db/client/client.h"

namespace rowfeed {

// Runs the statements of the records the load would run (the first skipRecords passed over)
// inside one transaction that is rolled back at the end, each under a savepoint so that a
// failure leaves the ones after it to be tried. Prints each record that would fail (the first
// MaxReportedFailures, then a count of the rest) and a summary. Writes no log.
// Continue when every record would load; CloseAll when some would not; ErrorLineCloseAll when
// the transaction itself failed (nothing stays: the close takes it back).
// Reads what LoadFile reads but progressTotal; writes recordNumber, LineBuffer, FieldSlots,
// StatementBuffer and the split state.
Ending CheckFile(RunStorage& s, CsvStream& stream, const char* tableName,
                 client::ODatabase& database);

}  // namespace rowfeed
