#include "db/client/sqlite_functions.h"

// In the loadable extension, SQLite is the loading program's, reached through its routine
// table (src/extension/rowfeed_functions.cpp).
#ifdef ROWFEED_SQLITE_EXTENSION
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT3
#endif

#include <string.h>

#include <string>

#include "db/client/date_text.h"

namespace rowfeed::client {
namespace {

// ---- to_date -------------------------------------------------------------------------------

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Digits where the program's mask has its fields, in their full widths, and one separator byte
// between them: 19 bytes. ReadDateValue reads such a value field by field, as it stands.
bool HasMaskShape(const unsigned char* v) {
  static const char Shape[] = "0000-00-00 00:00:00";
  for (int i = 0; i < 19; ++i) {
    if (Shape[i] == '0'
            ? !IsDigit(v[i])
            : v[i] != static_cast<unsigned char>(Shape[i]) && !IsDateSeparatorByte(v[i])) {
      return false;
    }
  }
  return true;
}

// ReadDateMask's reading of ToDateMask, so that no value of it is read with the mask re-read.
constexpr DateMaskItems ProgramMaskItems = {
    {DateMaskItems::Year, DateMaskItems::Separator, DateMaskItems::Month, DateMaskItems::Separator,
     DateMaskItems::Day, DateMaskItems::Separator, DateMaskItems::Hour, DateMaskItems::Separator,
     DateMaskItems::Minute, DateMaskItems::Separator, DateMaskItems::Second},
    11};

int TwoDigits(const unsigned char* v) { return (v[0] - '0') * 10 + (v[1] - '0'); }

// A value of the mask's shape names a date and time that exists (as ReadDateValue checks it).
bool IsValidAsShaped(const unsigned char* v) {
  return IsValidDateTime(DateTime{TwoDigits(v) * 100 + TwoDigits(v + 2), TwoDigits(v + 5),
                                  TwoDigits(v + 8), TwoDigits(v + 11), TwoDigits(v + 14),
                                  TwoDigits(v + 17)});
}

void PutDigits(char* out, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

void ResultErrorf(sqlite3_context* context, const char* format, const char* text) {
  char* message = sqlite3_mprintf(format, text);
  if (message == nullptr) {
    sqlite3_result_error_nomem(context);
    return;
  }
  sqlite3_result_error(context, message, -1);
  sqlite3_free(message);
}

void PutDateTime(char* out, const DateTime& t) {
  PutDigits(out, t.year, 4);
  out[4] = '-';
  PutDigits(out + 5, t.month, 2);
  out[7] = '-';
  PutDigits(out + 8, t.day, 2);
  out[10] = ' ';
  PutDigits(out + 11, t.hour, 2);
  out[13] = ':';
  PutDigits(out + 14, t.minute, 2);
  out[16] = ':';
  PutDigits(out + 17, t.second, 2);
}

// Runs once per date value of the load: nothing is allocated unless it fails.
void ToDate(sqlite3_context* context, int /*argc*/, sqlite3_value** argv) {
  const unsigned char* mask = sqlite3_value_text(argv[1]);
  const int maskBytes = sqlite3_value_bytes(argv[1]);
  if (mask == nullptr) {
    sqlite3_result_error(context, "to_date: unsupported format mask NULL", -1);
    return;
  }
  const bool programMask = maskBytes == static_cast<int>(strlen(ToDateMask)) &&
                           memcmp(mask, ToDateMask, static_cast<size_t>(maskBytes)) == 0;
  DateMaskItems items = ProgramMaskItems;
  if (!programMask && !ReadDateMask(reinterpret_cast<const char*>(mask), maskBytes, &items)) {
    ResultErrorf(context, "to_date: unsupported format mask '%s'",
                 reinterpret_cast<const char*>(mask));
    return;
  }

  // Nearly every value of the program's mask has its shape; when it is a valid date the result
  // is the value with the separators of SQLite's date text. Its bytes are read as they are
  // (TEXT to BLOB changes nothing): asking for NUL-terminated text would copy a bound value
  // first. A value of this shape is ASCII, 19 bytes in UTF-8 and never in UTF-16.
  char out[19];
  if (programMask && sqlite3_value_type(argv[0]) == SQLITE_TEXT) {
    const auto* raw = static_cast<const unsigned char*>(sqlite3_value_blob(argv[0]));
    if (sqlite3_value_bytes(argv[0]) == static_cast<int>(sizeof out) && raw != nullptr &&
        HasMaskShape(raw) && IsValidAsShaped(raw)) {
      // Already SQLite's date text (as the usual file has it): the value itself, uncopied
      // where it is a bound one.
      if (raw[4] == '-' && raw[7] == '-' && raw[10] == ' ' && raw[13] == ':' && raw[16] == ':') {
        sqlite3_result_value(context, argv[0]);
        return;
      }
      memcpy(out, raw, sizeof out);
      out[4] = '-';
      out[7] = '-';
      out[10] = ' ';
      out[13] = ':';
      out[16] = ':';
      sqlite3_result_text(context, out, sizeof out, SQLITE_TRANSIENT);
      return;
    }
  }

  const unsigned char* value = sqlite3_value_text(argv[0]);
  const int valueBytes = sqlite3_value_bytes(argv[0]);
  if (value == nullptr) {
    if (sqlite3_value_type(argv[0]) != SQLITE_NULL) sqlite3_result_error_nomem(context);
    return;  // the result stays NULL
  }
  if (valueBytes == 0) return;

  DateTime t;
  switch (ReadDateValue(items, value, value + valueBytes, &t)) {
    case DateCheck::NoMatch: {
      char* message = sqlite3_mprintf("to_date: '%s' does not match '%s'", value, mask);
      if (message == nullptr) {
        sqlite3_result_error_nomem(context);
        return;
      }
      sqlite3_result_error(context, message, -1);
      sqlite3_free(message);
      return;
    }
    case DateCheck::NoSuchDate:
      ResultErrorf(context, "to_date: '%s' is not a valid date and time",
                   reinterpret_cast<const char*>(value));
      return;
    case DateCheck::Valid:
      break;
  }

  // 'YYYY-MM-DD HH:MM:SS', the form SQLite's date and time functions read.
  PutDateTime(out, t);
  sqlite3_result_text(context, out, sizeof out, SQLITE_TRANSIENT);
}

// ---- rowfeed_data_type ---------------------------------------------------------------------

// The blanks of SQLite's tokenizer.
bool IsBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

unsigned char UpperAsciiByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 0x20) : c;
}

struct TypeAlias {
  const char* declared;
  const char* dataType;
};

// Character declared types whose classic name differs from the declared name itself.
const TypeAlias kCharacterAliases[] = {
    {"VARCHAR", "VARCHAR2"},
    {"CHARACTER VARYING", "VARCHAR2"},
    {"CHAR VARYING", "VARCHAR2"},
    {"VARYING CHARACTER", "VARCHAR2"},
    {"CHARACTER", "CHAR"},
    {"NATIVE CHARACTER", "CHAR"},
    {"NVARCHAR", "NVARCHAR2"},
    {"NATIONAL VARCHAR", "NVARCHAR2"},
    {"NATIONAL CHARACTER VARYING", "NVARCHAR2"},
    {"NATIONAL CHAR VARYING", "NVARCHAR2"},
    {"NATIONAL VARYING CHARACTER", "NVARCHAR2"},
    {"NCHAR VARYING", "NVARCHAR2"},
    {"NATIONAL CHARACTER", "NCHAR"},
    {"NATIONAL CHAR", "NCHAR"},
    {"NTEXT", "NCLOB"},
    {"CHARACTER LARGE OBJECT", "CLOB"},
    {"NATIONAL CHARACTER LARGE OBJECT", "NCLOB"},
    {"NCHAR LARGE OBJECT", "NCLOB"},
    {"TEXT", "CLOB"},
};

const char* const kClassicCharacterNames[] = {"VARCHAR2",  "CHAR", "NCHAR",
                                              "NVARCHAR2", "CLOB", "NCLOB"};

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// A declared type as the rules below read it.
struct DeclaredType {
  std::string whole;  // all of it upper-cased: what the affinity rules read
  std::string name;   // before its '(', upper-cased, each run of blanks one blank
  std::string size;   // between '(' and ')', upper-cased, without blanks
};

DeclaredType ReadDeclaredType(const unsigned char* p) {
  DeclaredType t;
  bool inSize = false;
  bool sizeDone = false;
  bool pendingBlank = false;
  for (; *p != '\0'; ++p) {
    const unsigned char c = *p;
    t.whole += static_cast<char>(UpperAsciiByte(c));
    if (sizeDone) continue;
    if (inSize) {
      if (c == ')') {
        sizeDone = true;
      } else if (!IsBlank(c)) {
        t.size += static_cast<char>(UpperAsciiByte(c));
      }
    } else if (c == '(') {
      inSize = true;
    } else if (IsBlank(c)) {
      pendingBlank = !t.name.empty();
    } else {
      if (pendingBlank) t.name += ' ';
      pendingBlank = false;
      t.name += static_cast<char>(UpperAsciiByte(c));
    }
  }
  return t;
}

// The classic name of a type of TEXT affinity.
std::string CharacterType(const DeclaredType& t) {
  std::string dataType;
  for (const char* classic : kClassicCharacterNames) {
    if (t.name == classic) dataType = classic;
  }
  for (const TypeAlias& alias : kCharacterAliases) {
    if (t.name == alias.declared) dataType = alias.dataType;
  }
  if (!dataType.empty()) return dataType;
  return Contains(t.whole, "CLOB") || Contains(t.whole, "TEXT") ? "CLOB" : "VARCHAR2";
}

// The classic data type name of an SQLite declared type, chosen by the column affinity SQLite
// gives that type (the first of its rules that applies: INT, then CHAR, CLOB or TEXT, then BLOB
// or no type, then REAL, FLOA or DOUB, else NUMERIC), so that a value is written in the form
// the column keeps it in. Within an affinity, case and blank runs do not matter and the size
// in parentheses is dropped, except that TIMESTAMP keeps its precision (6 when none).
std::string ClassicType(const DeclaredType& t) {
  const std::string& whole = t.whole;
  // SQLite's affinity rules, in its order: INTEGER and NUMERIC affinity are both NUMBER.
  if (Contains(whole, "INT")) return "NUMBER";
  if (Contains(whole, "CHAR") || Contains(whole, "CLOB") || Contains(whole, "TEXT")) {
    return CharacterType(t);
  }
  if (Contains(whole, "BLOB") || t.name.empty()) return "BLOB";
  if (Contains(whole, "REAL") || Contains(whole, "FLOA") || Contains(whole, "DOUB")) return "FLOAT";
  if (t.name == "DATE" || t.name == "LONG") return t.name;
  if (t.name == "TIMESTAMP")
    return "TIMESTAMP(" + (t.size.empty() ? std::string("6") : t.size) + ")";
  return "NUMBER";  // NUMERIC affinity, STRING included
}

// rowfeed_data_type(declared type): ClassicType. Runs once per dictionary row, so plain
// strings are fine here.
void DataType(sqlite3_context* context, int /*argc*/, sqlite3_value** argv) {
  const unsigned char* p = sqlite3_value_text(argv[0]);
  if (p == nullptr) p = reinterpret_cast<const unsigned char*>("");
  const std::string dataType = ClassicType(ReadDeclaredType(p));
  sqlite3_result_text(context, dataType.data(), static_cast<int>(dataType.size()),
                      SQLITE_TRANSIENT);
}

}  // namespace

// Not SQLITE_INNOCUOUS: with trusted_schema off, no trigger, view, default or constraint of
// the database can call them, only the statements rowfeed prepares itself (its INSERTs, and
// the dictionary view, which is of its own temp schema). The sqlite3 shell does not know them
// either, so no schema that works there needs them.
int RegisterSqliteFunctions(sqlite3* db) {
  constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  int rc = sqlite3_create_function_v2(db, "to_date", 2, flags, nullptr, ToDate, nullptr, nullptr,
                                      nullptr);
  if (rc != SQLITE_OK) return rc;
  return sqlite3_create_function_v2(db, "rowfeed_data_type", 1, flags, nullptr, DataType, nullptr,
                                    nullptr, nullptr);
}

}  // namespace rowfeed::client
