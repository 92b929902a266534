// The line that names the column a statement's failure points at, and the value there as the
// file holds it: added to the failure's text, so that the error line, rowfeed.err and the
// check's listing all carry it.
#pragma once

#include "db/client/client.h"
#include "db/column_plan.h"

namespace rowfeed {

// After the failure of the statement `sql` (`length` bytes) with its `row`: when the engine
// points it at one of the statement's values (db/client: ODatabase::FailedColumn) or names a
// column that is one of the statement's (of `columns`), one catalogue line naming that column
// and its value is added to the failure's text. Nothing otherwise, nor when `columns` is null.
void NoteFailedColumn(client::ODatabase& database, const ColumnPlan* columns, const char* sql,
                      int length, const client::Row& row);

}  // namespace rowfeed
