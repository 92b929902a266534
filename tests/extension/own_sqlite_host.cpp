// A program with an SQLite of its own (linked in statically, none of its symbols exported)
// that loads rowfeed's extension, as an application other than the sqlite3 shell would: the
// module must work through the host's SQLite, not through a libsqlite3 of its own.
//   own_sqlite_host MODULE    exit 0 when to_date answers through the host's SQLite
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s MODULE\n", argv[0]);
    return 2;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 1;
  char* error = nullptr;
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr) != SQLITE_OK ||
      sqlite3_load_extension(db, argv[1], nullptr, &error) != SQLITE_OK) {
    fprintf(stderr, "load: %s\n", error != nullptr ? error : sqlite3_errmsg(db));
    return 1;
  }
  // The program's mask, and one of --date-format's: the module's to_date is the program's.
  const char* const cases[][2] = {
      {"select to_date('2024/1/2 3:04:05', 'YYYY/MM/DD HH24:MI:SS')", "2024-01-02 03:04:05"},
      {"select to_date('05/01/2024', 'DD/MM/YYYY')", "2024-01-05 00:00:00"},
  };
  bool right = true;
  for (const auto& c : cases) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, c[0], -1, &statement, nullptr) != SQLITE_OK ||
        sqlite3_step(statement) != SQLITE_ROW) {
      fprintf(stderr, "to_date: %s\n", sqlite3_errmsg(db));
      return 1;
    }
    const unsigned char* value = sqlite3_column_text(statement, 0);
    if (value == nullptr || strcmp(reinterpret_cast<const char*>(value), c[1]) != 0) {
      fprintf(stderr, "to_date: %s\n",
              value != nullptr ? reinterpret_cast<const char*>(value) : "NULL");
      right = false;
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return right ? 0 : 1;
}
