// The SQLite to_date function under libFuzzer, through an in-memory database: no crash, every
// accepted value comes back as the valid 'YYYY-MM-DD HH:MM:SS' that the value names and that
// SQLite's own datetime() reads unchanged; every other value or mask fails the statement.
// A mask of its own (--date-format's) that the shared reader takes gives such a date or fails
// with a message that names the value; its cases are the to_date agreement test's.
//
// Input: byte 0, then the value. Byte 0: bits 0-1 bind the value as text (0, 3), blob (1) or
// NULL (2); bit 2 takes the mask from the bytes after the value's first NUL instead of the
// mask of the INSERT statements; bit 3 binds the mask as NULL.
#include <ctype.h>
#include <sqlite3.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "db/client/date_text.h"
#include "db/client/sqlite_functions.h"

namespace {

[[noreturn]] void Fail(const char* what, int line) {
  fprintf(stderr, "fuzz_to_date: check failed at line %d: %s\n", line, what);
  abort();
}
#define CHECK(cond) \
  do { \
    if (!(cond)) Fail(#cond, __LINE__); \
  } while (0)

const char Mask[] = "YYYY/MM/DD HH24:MI:SS";

sqlite3* db = nullptr;
sqlite3_stmt* statement = nullptr;

bool Digit(char c) { return c >= '0' && c <= '9'; }

// Reads lo to hi digits at *i; a longer run of digits does not match.
bool Number(const std::string& v, size_t* i, size_t lo, size_t hi, int* out) {
  size_t start = *i;
  while (*i < v.size() && Digit(v[*i])) ++*i;
  size_t n = *i - start;
  if (n < lo || n > hi) return false;
  *out = std::stoi(v.substr(start, n));
  return true;
}

bool Blank(char c) { return c == ' ' || c == '\t'; }
void Blanks(const std::string& v, size_t* i) {
  while (*i < v.size() && Blank(v[*i])) ++*i;
}

// Blanks around at most one printable ASCII character that is no letter or digit; not empty.
bool Separator(const std::string& v, size_t* i) {
  const size_t start = *i;
  Blanks(v, i);
  const unsigned char c = *i < v.size() ? static_cast<unsigned char>(v[*i]) : 0;
  if (isgraph(c) && !isalnum(c) && c < 0x80) {
    ++*i;
    Blanks(v, i);
  }
  return *i > start;
}

// Blanks, YYYY S M S D with an optional S H, S H S M or S H S M S S (S a separator, one or
// two digits each but the year), blanks; an existing date of the proleptic Gregorian
// calendar from year 1.
bool ExpectedDate(const std::string& v, std::string* out) {
  int f[6] = {0, 0, 0, 0, 0, 0};
  size_t i = 0;
  Blanks(v, &i);
  if (!Number(v, &i, 4, 4, &f[0]) || !Separator(v, &i) || !Number(v, &i, 1, 2, &f[1]) ||
      !Separator(v, &i) || !Number(v, &i, 1, 2, &f[2]))
    return false;
  for (int k = 3; k < 6; ++k) {
    size_t rest = i;
    Blanks(v, &rest);
    if (rest == v.size()) break;
    if (!Separator(v, &i) || !Number(v, &i, 1, 2, &f[k])) return false;
  }
  Blanks(v, &i);
  if (i != v.size()) return false;
  const int year = f[0];
  const bool leap = year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
  const int monthDays[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || f[1] < 1 || f[1] > 12 || f[2] < 1 || f[2] > monthDays[f[1] - 1] || f[3] > 23 ||
      f[4] > 59 || f[5] > 59)
    return false;
  char text[32];
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f[0], f[1], f[2], f[3], f[4], f[5]);
  *out = text;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
      rowfeed::client::RegisterSqliteFunctions(db) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "select to_date(?1, ?2), datetime(to_date(?1, ?2))", -1, &statement,
                         nullptr) != SQLITE_OK) {
    fprintf(stderr, "fuzz_to_date: no in-memory database: %s\n", sqlite3_errmsg(db));
    abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int kind = data[0] & 3;
  const bool ownMask = data[0] & 4;
  const bool nullMask = data[0] & 8;
  std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string mask = Mask;
  if (ownMask) {
    size_t nul = value.find('\0');
    mask = nul == std::string::npos ? "" : value.substr(nul + 1);
    value.resize(nul == std::string::npos ? value.size() : nul);
  }

  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (kind == 1) {
    sqlite3_bind_blob(statement, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  } else if (kind != 2) {
    sqlite3_bind_text(statement, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  if (!nullMask)
    sqlite3_bind_text(statement, 2, mask.data(), static_cast<int>(mask.size()), SQLITE_TRANSIENT);

  const int rc = sqlite3_step(statement);
  std::string expected;
  const bool maskOk = !nullMask && mask == Mask;
  rowfeed::client::DateMaskItems items;
  const bool otherMask =
      !nullMask && !maskOk &&
      rowfeed::client::ReadDateMask(mask.data(), static_cast<int>(mask.size()), &items);
  if (!maskOk && !otherMask) {
    CHECK(rc == SQLITE_ERROR);
    CHECK(strstr(sqlite3_errmsg(db), "unsupported format mask") != nullptr);
    return 0;
  }
  if (otherMask && kind != 2 && !value.empty()) {
    if (rc != SQLITE_ROW) {
      CHECK(rc == SQLITE_ERROR);
      CHECK(strstr(sqlite3_errmsg(db), value.c_str()) != nullptr);
      return 0;
    }
    const char* got = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    const char* reread = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
    CHECK(got != nullptr && strlen(got) == 19 && reread != nullptr && strcmp(got, reread) == 0);
    return 0;
  }
  if (kind == 2 || value.empty()) {
    CHECK(rc == SQLITE_ROW);
    CHECK(sqlite3_column_type(statement, 0) == SQLITE_NULL);
    return 0;
  }
  if (!ExpectedDate(value, &expected)) {
    CHECK(rc == SQLITE_ERROR);
    // The message names the value (as far as a C string shows it).
    CHECK(strstr(sqlite3_errmsg(db), value.c_str()) != nullptr);
    return 0;
  }
  CHECK(rc == SQLITE_ROW);
  CHECK(sqlite3_column_type(statement, 0) == SQLITE_TEXT);
  const char* got = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  CHECK(got != nullptr && expected == got);
  const char* reread = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
  CHECK(reread != nullptr && expected == reread);
  return 0;
}
