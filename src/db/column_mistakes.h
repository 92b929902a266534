// After a column mismatch: the cause, when the program can tell it from the typed names and
// the table's own columns.
#pragma once

#include "db/client/client.h"
#include "db/column_plan.h"

namespace rowfeed {

// Prints one line per cause found (nothing when none is found): the table is not found (with
// a hint for a name holding '.'), a duplicate name, a blank inside a name, each typed column
// that the table does not have. Asks the dictionary for every column of the table: a second
// query, run only on this way out. Reads allColumns, nameCount, ColumnNameList; writes
// QueryBuffer.
void SayMismatchCause(ColumnPlan& plan, const char* tableName, const char* columnSpec,
                      client::ODatabase& database, client::ODynaset& dynaset,
                      client::OValue& value);

}  // namespace rowfeed
