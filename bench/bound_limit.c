/* The engine's own limit for a load, the peer of rowfeed's SQLite goals: one INSERT prepared
 * once, every line's fields bound as text (an empty field as NULL), all in one transaction,
 * with rowfeed's session settings (WAL, synchronous=NORMAL).
 *
 *   bound_limit DATABASE TABLE CSV
 *
 * The CSV is the benchmarks' own: fields without quotes or commas inside, LF line ends. */
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>

static int fail(sqlite3* db, const char* what) {
  fprintf(stderr, "bound_limit: %s: %s\n", what, db ? sqlite3_errmsg(db) : "");
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: bound_limit DATABASE TABLE CSV\n");
    return 2;
  }
  FILE* in = fopen(argv[3], "rb");
  if (in == NULL) return fail(NULL, argv[3]);
  static char line[1 << 16];
  if (fgets(line, sizeof line, in) == NULL) return fail(NULL, "empty file");
  int columns = 1;
  for (const char* p = line; *p; ++p) columns += *p == ',';
  sqlite3* db = NULL;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK) return fail(db, "open");
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; BEGIN", NULL, NULL,
                   NULL) != SQLITE_OK) {
    return fail(db, "begin");
  }
  char sql[8192];
  int n = snprintf(sql, sizeof sql, "INSERT INTO %s VALUES(?", argv[2]);
  for (int i = 1; i < columns; ++i) n += snprintf(sql + n, sizeof sql - (size_t)n, ",?");
  snprintf(sql + n, sizeof sql - (size_t)n, ")");
  sqlite3_stmt* insert = NULL;
  if (sqlite3_prepare_v2(db, sql, -1, &insert, NULL) != SQLITE_OK) return fail(db, "prepare");
  do {
    char* field = line;
    for (int i = 1; i <= columns; ++i) {
      char* end = field + strcspn(field, ",\n");
      const char stop = *end;
      if (end == field) {
        sqlite3_bind_null(insert, i);
      } else {
        sqlite3_bind_text(insert, i, field, (int)(end - field), SQLITE_STATIC);
      }
      field = stop == ',' ? end + 1 : end;
    }
    if (sqlite3_step(insert) != SQLITE_DONE) return fail(db, "insert");
    sqlite3_reset(insert);
  } while (fgets(line, sizeof line, in) != NULL);
  sqlite3_finalize(insert);
  if (sqlite3_exec(db, "COMMIT", NULL, NULL, NULL) != SQLITE_OK) return fail(db, "commit");
  fclose(in);
  return sqlite3_close(db) == SQLITE_OK ? 0 : fail(db, "close");
}
