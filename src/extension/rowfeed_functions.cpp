// rowfeed's own SQL functions (to_date) as a loadable SQLite extension, so that the sqlite3
// shell can run the statements of a rowfeed.log:
//
//   .load /usr/lib/rowfeed/rowfeed_functions
//
// The program that loads it may have an SQLite of its own (linked in, or another version):
// every SQLite call goes through the routine table that program hands over, never to a
// libsqlite3 of the module's own. sqlite_functions.cpp is compiled into the module with
// ROWFEED_SQLITE_EXTENSION, which routes its calls the same way.
#include <sqlite3ext.h>

#include "db/client/sqlite_functions.h"

// SQLite's extension interface keeps the routine table in this one pointer, set by the entry
// point before any function runs.
SQLITE_EXTENSION_INIT1

#define ROWFEED_EXPORT extern "C" __attribute__((visibility("default")))

// The entry point that the shell derives from the file name.
ROWFEED_EXPORT int sqlite3_rowfeedfunctions_init(sqlite3* db, char** /*errorMessage*/,
                                                 const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  return rowfeed::client::RegisterSqliteFunctions(db);
}

// The name the benchmark scripts give to .load.
ROWFEED_EXPORT int rowfeed_functions_init(sqlite3* db, char** errorMessage,
                                          const sqlite3_api_routines* api) {
  return sqlite3_rowfeedfunctions_init(db, errorMessage, api);
}
