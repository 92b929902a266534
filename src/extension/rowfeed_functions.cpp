// rowfeed's own SQL functions (to_date) as a loadable SQLite extension, so that the sqlite3
// shell can run the statements of a rowfeed.log:
//
//   .load /usr/lib/rowfeed/rowfeed_functions
//
// The shell links the system libsqlite3, so the functions are registered through its API
// directly rather than through sqlite3ext.h's routine table.
#include <sqlite3.h>

#include "db/client/sqlite_functions.h"

#define ROWFEED_EXPORT extern "C" __attribute__((visibility("default")))

// The entry point that the shell derives from the file name.
ROWFEED_EXPORT int sqlite3_rowfeedfunctions_init(sqlite3* db, char** /*errorMessage*/,
                                                 const void* /*api*/) {
  return rowfeed::client::RegisterSqliteFunctions(db);
}

// The name the benchmark scripts give to .load.
ROWFEED_EXPORT int rowfeed_functions_init(sqlite3* db, char** errorMessage, const void* api) {
  return sqlite3_rowfeedfunctions_init(db, errorMessage, api);
}
