// SQL functions the SQLite backend adds to every connection.
#pragma once

#include <sqlite3.h>

namespace rowfeed::client {

// The mask that the INSERT statements give to to_date unless --date-format names another
// (db/client/date_text.h: the masks it reads).
constexpr const char* ToDateMask = "YYYY/MM/DD HH24:MI:SS";

// Registers to_date(value, mask) and rowfeed_data_type(declared type), the latter
// used by the dictionary view. Returns an SQLite result code.
int RegisterSqliteFunctions(sqlite3* db);

}  // namespace rowfeed::client
