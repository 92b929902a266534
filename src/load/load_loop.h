// The load: one INSERT per record, logged before it runs, with the progress bar.
#pragma once

#include "db/client/client.h"
#include "run/run_storage.h"

namespace rowfeed {

// The statement log, in the working directory; its name is fixed.
extern const char StatementLogName[];

// Appends "No%d\n%s\n\n" to the statement log, written and closed before the statement
// runs. 0, or -1 when the entry could not be opened, written or closed.
int AppendLogEntry(int recordNumber, const char* statement, int length);

// 0 when every line is loaded and the summary printed; -1 when the run must end (messages
// printed, the close of the failure done).
int LoadFile(RunStorage& s, const char* tableName, client::OSession& session,
             client::ODatabase& database, client::ODynaset& dynaset);

}  // namespace rowfeed
