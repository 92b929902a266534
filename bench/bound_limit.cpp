// The engine's own limit for a load, the peer of rowfeed's SQLite goals: one INSERT prepared
// once, every line's fields bound as text (an empty field as NULL), all in one transaction,
// with rowfeed's session settings (WAL, synchronous=NORMAL).
//
//   bound_limit DATABASE TABLE CSV
//
// The CSV is the benchmarks' own: fields without quotes or commas inside, LF line ends.
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>

namespace {

int Fail(sqlite3* db, const char* what) {
  fprintf(stderr, "bound_limit: %s: %s\n", what, db ? sqlite3_errmsg(db) : "");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: bound_limit DATABASE TABLE CSV\n");
    return 2;
  }
  FILE* in = fopen(argv[3], "rb");
  if (in == nullptr) return Fail(nullptr, argv[3]);
  static char line[1 << 16];
  if (fgets(line, sizeof line, in) == nullptr) return Fail(nullptr, "empty file");
  int columns = 1;
  for (const char* p = line; *p; ++p) columns += *p == ',';
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    return Fail(db, "open");
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; BEGIN", nullptr,
                   nullptr, nullptr) != SQLITE_OK) {
    return Fail(db, "begin");
  }
  char sql[8192];
  int n = snprintf(sql, sizeof sql, "INSERT INTO %s VALUES(?", argv[2]);
  for (int i = 1; i < columns; ++i)
    n += snprintf(sql + n, sizeof sql - static_cast<size_t>(n), ",?");
  snprintf(sql + n, sizeof sql - static_cast<size_t>(n), ")");
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &insert, nullptr) != SQLITE_OK) return Fail(db, "prepare");
  do {
    char* field = line;
    for (int i = 1; i <= columns; ++i) {
      char* end = field + strcspn(field, ",\n");
      const char stop = *end;
      if (end == field) {
        sqlite3_bind_null(insert, i);
      } else {
        sqlite3_bind_text(insert, i, field, static_cast<int>(end - field), SQLITE_STATIC);
      }
      field = stop == ',' ? end + 1 : end;
    }
    if (sqlite3_step(insert) != SQLITE_DONE) return Fail(db, "insert");
    sqlite3_reset(insert);
  } while (fgets(line, sizeof line, in) != nullptr);
  sqlite3_finalize(insert);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return Fail(db, "commit");
  fclose(in);
  return sqlite3_close(db) == SQLITE_OK ? 0 : Fail(db, "close");
}
