// A loadable SQLite extension with rowfeed's own SQL functions, so that the sqlite3 shell
// runs rowfeed's logged statements (which call to_date) at the same cost per value:
//
//   .load /path/to/librowfeed_sqlite_functions rowfeed_functions_init
//
// The shell links the system libsqlite3, so the functions are registered through its API
// directly rather than through sqlite3ext.h's routine table.
#include <sqlite3.h>

#include "db/client/sqlite_functions.h"

extern "C" __attribute__((visibility("default"))) int rowfeed_functions_init(
    sqlite3* db, char** /*errorMessage*/, const void* /*api*/) {
  return rowfeed::client::RegisterSqliteFunctions(db);
}
