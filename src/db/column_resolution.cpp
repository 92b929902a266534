#include "db/column_resolution.h"

#include <string.h>

#include "base/messages.h"
#include "db/column_mistakes.h"

namespace rowfeed {

namespace {

const char QueryPrefix[] = "select column_name,DATA_TYPE from user_tab_columns where ";
// A table named with its schema is looked up in the view of every schema's tables.
const char QualifiedQueryPrefix[] = "select column_name,DATA_TYPE from all_tab_columns where ";

// Copies a dictionary text into a field of `size` bytes; false when it does not fit.
bool CopyDictionaryText(char* field, int size, const char* text) {
  size_t n = strlen(text);
  if (n >= static_cast<size_t>(size)) return false;
  memcpy(field, text, n + 1);
  return true;
}

bool IsIdentifierByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c >= 0x80;
}

}  // namespace

bool IsPlainName(const char* name, Encoding encoding) {
  const unsigned char first = static_cast<unsigned char>(name[0]);
  if (first == '\0' || (first >= '0' && first <= '9') || first == '$') return false;
  if (!IsValidText(encoding, name, static_cast<int>(strlen(name)), nullptr)) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != '\0';) {
    if (*p >= 0x80) {
      // A whole character, valid as checked above; a CP932 trail byte may look like ASCII
      // (表 is 0x95 0x5C) but converts with its lead byte.
      p += CharLength(encoding, *p);
      continue;
    }
    if (!IsIdentifierByte(*p)) return false;
    ++p;
  }
  return true;
}

int SchemaLength(const char* tableName, Encoding encoding) {
  const char* dot = strchr(tableName, '.');
  if (dot == nullptr || dot == tableName) return 0;
  // A CP932 trail byte is never 0x2E, so the dot is a character of its own.
  const int length = static_cast<int>(dot - tableName);
  char schema[TableNameBufferSize];
  if (length >= static_cast<int>(sizeof schema)) return 0;
  memcpy(schema, tableName, static_cast<size_t>(length));
  schema[length] = '\0';
  return IsPlainName(schema, encoding) && IsPlainName(dot + 1, encoding) ? length : 0;
}

bool IsTableName(const char* tableName, Encoding encoding) {
  return IsPlainName(tableName, encoding) || SchemaLength(tableName, encoding) > 0;
}

const char* DictionaryQueryPrefix(const char* tableName, Encoding encoding) {
  return SchemaLength(tableName, encoding) > 0 ? QualifiedQueryPrefix : QueryPrefix;
}

int IsAllColumns(const char* columnSpec) {
  return (strcmp(columnSpec, "all") == 0 || strcmp(columnSpec, "ALL") == 0) ? 1 : 0;
}

SplitResult SplitColumnSpec(const char* columnSpec, char names[][ColumnNameSize], int* nameCount,
                            const char** badName) {
  int slot = 0;
  int p = 0;
  int n = 0;
  for (;;) {
    char c = columnSpec[p];
    if (c == ',' || c == '\0') {
      if (slot == MaxColumns) return SplitResult::TooManyNames;
      if (n > MaxColumnNameBytes) {
        *badName = columnSpec + p - n;
        return SplitResult::NameTooLong;
      }
      memcpy(names[slot], columnSpec + p - n, static_cast<size_t>(n));
      names[slot][n] = '\0';
      UpperAscii(names[slot], FileEncoding());
      ++slot;
      *nameCount = slot;
      if (c == '\0') return SplitResult::Ok;
      n = 0;
    } else {
      ++n;
    }
    ++p;
  }
}

int BuildDictionaryQuery(int allColumns, char* query, const char* tableName, int nameCount,
                         const char names[][ColumnNameSize]) {
  TextWriter w{query, MaxQueryBytes, static_cast<int>(strlen(query)), true};
  const int schema = SchemaLength(tableName, FileEncoding());
  if (schema > 0) {
    w.Put("owner = upper('");
    w.PutDoubled(tableName, schema);
    w.Put("') and ");
    tableName += schema + 1;
  }
  w.Put("table_name = upper('");
  w.PutDoubled(tableName);
  if (allColumns) {
    w.Put("')");
  } else {
    w.Put("') ");
    w.Put("and column_name in(");
    for (int i = 0; i < nameCount; ++i) {
      w.Put("upper('");
      w.PutDoubled(names[i]);
      w.Put(i == nameCount - 1 ? "')" : "'),");
    }
    w.Put(")");
  }
  if (!w.fits) return -1;
  w.Terminate();
  return 0;
}

Ending ResolveColumns(RunStorage& s, const char* tableName, const char* columnSpec,
                      client::ODatabase& database, client::ODynaset& dynaset,
                      client::OValue& value) {
  s.allColumns = IsAllColumns(columnSpec);

  const char* badName = nullptr;
  switch (SplitColumnSpec(columnSpec, s.ColumnNameList, &s.nameCount, &badName)) {
    case SplitResult::Ok:
      break;
    case SplitResult::TooManyNames:
      SAY(TooManyColumnNames);
      return Ending::CloseAll;
    case SplitResult::NameTooLong: {
      // The name alone, not the rest of the column list.
      const char* end = strchr(badName, ',');
      int length = end ? static_cast<int>(end - badName) : static_cast<int>(strlen(badName));
      const char* shown = TextForConsole(badName, length, &length);
      SAY(ColumnNameTooLong, length, shown);
      return Ending::CloseAll;
    }
  }

  const char* prefix = DictionaryQueryPrefix(tableName, FileEncoding());
  memcpy(s.QueryBuffer, prefix, strlen(prefix) + 1);
  if (BuildDictionaryQuery(s.allColumns, s.QueryBuffer, tableName, s.nameCount,
                           s.ColumnNameList) != 0) {
    SAY(QueryTooLong);
    return Ending::CloseAll;
  }

  if (dynaset.Open(database, s.QueryBuffer, 0, nullptr) != 0) {
    SAY(QueryEcho, TextForConsole(s.QueryBuffer));
    return Ending::ErrorLineCloseAll;
  }

  int fieldCount = dynaset.GetFieldCount();
  s.rowCount = 0;
  while (!dynaset.IsEOF()) {
    if (s.rowCount == MaxColumns) {
      SAY(DictionaryTooManyRows);
      return Ending::CloseAll;
    }
    ColumnTypeRow& row = s.ColumnTypeTable[s.rowCount];
    for (int field = 0; field < fieldCount; ++field) {
      dynaset.GetFieldValue(field, &value);
      const char* text = value;
      bool fits = true;
      if (field == 0) {
        fits = CopyDictionaryText(row.name, DictionaryTextSize, text);
        if (fits && s.allColumns)
          fits = CopyDictionaryText(s.ColumnNameList[s.rowCount], ColumnNameSize, text);
      } else {
        fits = CopyDictionaryText(row.dataType, DictionaryTextSize, text);
      }
      if (!fits) {
        SAY(DictionaryTextTooLong, TextForConsole(text));
        return Ending::CloseAll;
      }
    }
    dynaset.MoveNext(1);
    ++s.rowCount;
  }

  if (s.csvColumnCount != s.rowCount) {
    SAY(ColumnMismatch);
    SAY(CsvColumnCount, s.csvColumnCount);
    SAY(SpecifiedColumnCount, s.rowCount);
    // The three lines stay as they were (scripts read them); the cause follows.
    dynaset.Close();
    SayMismatchCause(s, tableName, columnSpec, database, dynaset, value);
    return Ending::CloseAll;
  }

  // The names go into every INSERT unquoted: a table or column whose real name holds SQL
  // would otherwise change what the statement does. A table may be named with its schema.
  if (!IsTableName(tableName, FileEncoding())) {
    SAY(TableNameNotPlain, TextForConsole(tableName));
    return Ending::CloseAll;
  }

  // Every field needs its column's row: a typed name the table lacks would otherwise
  // drop that field, or make a statement that cannot run.
  if (!s.allColumns) {
    for (int i = 0; i < s.csvColumnCount; ++i) {
      bool found = false;
      for (int r = 0; r < s.rowCount && !found; ++r)
        found = strcmp(s.ColumnTypeTable[r].name, s.ColumnNameList[i]) == 0;
      if (!found) {
        SAY(ColumnNotFound, TextForConsole(s.ColumnNameList[i]));
        return Ending::CloseAll;
      }
      if (!IsPlainName(s.ColumnNameList[i], FileEncoding())) {
        SAY(ColumnNameNotPlain, TextForConsole(s.ColumnNameList[i]));
        return Ending::CloseAll;
      }
      // A column named twice would take one of its two values and drop the other. (With no
      // other name in the list the dictionary shows it once, and the counts do not match.)
      for (int j = 0; j < i; ++j) {
        if (strcmp(s.ColumnNameList[j], s.ColumnNameList[i]) == 0) {
          SAY(DuplicateColumnName, TextForConsole(s.ColumnNameList[i]));
          return Ending::CloseAll;
        }
      }
    }
  }

  if (dynaset.Close() != 0) return Ending::ErrorLine;
  return Ending::Continue;
}

}  // namespace rowfeed
