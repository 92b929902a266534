#include "db/column_resolution.h"

#include <string.h>

#include "run/messages.h"

namespace rowfeed {

namespace {

const char QueryPrefix[] = "select column_name,DATA_TYPE from user_tab_columns where ";

// Appends text to a NUL-terminated buffer of QueryBufferSize; false when it does not fit.
bool Append(char* buffer, int* used, const char* text) {
  size_t n = strlen(text);
  if (*used + n > static_cast<size_t>(MaxQueryBytes)) return false;
  memcpy(buffer + *used, text, n + 1);
  *used += static_cast<int>(n);
  return true;
}

// Appends text with every apostrophe written twice.
bool AppendDoubled(char* buffer, int* used, const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    int need = (*p == '\'') ? 2 : 1;
    if (*used + need > MaxQueryBytes) return false;
    buffer[(*used)++] = *p;
    if (need == 2) buffer[(*used)++] = '\'';
  }
  buffer[*used] = '\0';
  return true;
}

// Copies a dictionary text into a field of `size` bytes; false when it does not fit.
bool CopyDictionaryText(char* field, int size, const char* text) {
  size_t n = strlen(text);
  if (n >= static_cast<size_t>(size)) return false;
  memcpy(field, text, n + 1);
  return true;
}

bool IsShiftJisLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

bool IsIdentifierByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c >= 0x80;
}

int FailWithCloseAll(client::OSession& session, client::ODynaset& dynaset,
                     client::ODatabase& database) {
  client::CloseAll(session, dynaset, database);
  return -1;
}

}  // namespace

bool IsPlainName(const char* name, bool shiftJis) {
  const unsigned char first = static_cast<unsigned char>(name[0]);
  if (first == '\0' || (first >= '0' && first <= '9') || first == '$') return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != '\0'; ++p) {
    if (shiftJis && IsShiftJisLeadByte(*p)) {
      // The trail byte belongs to the character (表 is 0x95 0x5C); the server reads it so.
      if (p[1] == '\0') return false;
      ++p;
      continue;
    }
    if (!IsIdentifierByte(*p)) return false;
  }
  return true;
}

int IsAllColumns(const char* columnSpec) {
  return (strcmp(columnSpec, "all") == 0 || strcmp(columnSpec, "ALL") == 0) ? 1 : 0;
}

void UpperAscii(char* text, bool shiftJis) {
  for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p != '\0'; ++p) {
    if (shiftJis && IsShiftJisLeadByte(*p)) {
      if (p[1] == '\0') break;
      ++p;  // the trail byte may look like a to z; it is part of the character
      continue;
    }
    if (*p >= 'a' && *p <= 'z') *p = static_cast<unsigned char>(*p - 0x20);
  }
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
      UpperAscii(names[slot], ConsoleIsShiftJis());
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
  int used = static_cast<int>(strlen(query));
  if (!Append(query, &used, "table_name = upper('") || !AppendDoubled(query, &used, tableName))
    return -1;
  if (allColumns) return Append(query, &used, "')") ? 0 : -1;
  if (!Append(query, &used, "') ") || !Append(query, &used, "and column_name in(")) return -1;
  for (int i = 0; i < nameCount; ++i) {
    if (!Append(query, &used, "upper('") || !AppendDoubled(query, &used, names[i]) ||
        !Append(query, &used, i == nameCount - 1 ? "')" : "'),"))
      return -1;
  }
  return Append(query, &used, ")") ? 0 : -1;
}

int ResolveColumns(RunStorage& s, const char* tableName, const char* columnSpec,
                   client::OSession& session, client::ODatabase& database,
                   client::ODynaset& dynaset, client::OValue& value) {
  s.allColumns = IsAllColumns(columnSpec);

  const char* badName = nullptr;
  switch (SplitColumnSpec(columnSpec, s.ColumnNameList, &s.nameCount, &badName)) {
    case SplitResult::Ok:
      break;
    case SplitResult::TooManyNames:
      Say(Msg::TooManyColumnNames);
      return FailWithCloseAll(session, dynaset, database);
    case SplitResult::NameTooLong: {
      // The name alone, not the rest of the column list.
      const char* end = strchr(badName, ',');
      int length = end ? static_cast<int>(end - badName) : static_cast<int>(strlen(badName));
      Say(Msg::ColumnNameTooLong, length, badName);
      return FailWithCloseAll(session, dynaset, database);
    }
  }

  memcpy(s.QueryBuffer, QueryPrefix, sizeof QueryPrefix);
  if (BuildDictionaryQuery(s.allColumns, s.QueryBuffer, tableName, s.nameCount,
                           s.ColumnNameList) != 0) {
    Say(Msg::QueryTooLong);
    return FailWithCloseAll(session, dynaset, database);
  }

  if (dynaset.Open(database, s.QueryBuffer, 0, nullptr) != 0) {
    Say(Msg::QueryEcho, s.QueryBuffer);
    client::PrintErrorLine(database);
    return FailWithCloseAll(session, dynaset, database);
  }

  int fieldCount = dynaset.GetFieldCount();
  s.rowCount = 0;
  while (!dynaset.IsEOF()) {
    if (s.rowCount == MaxColumns) {
      Say(Msg::DictionaryTooManyRows);
      return FailWithCloseAll(session, dynaset, database);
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
        Say(Msg::DictionaryTextTooLong, text);
        return FailWithCloseAll(session, dynaset, database);
      }
    }
    dynaset.MoveNext(1);
    ++s.rowCount;
  }

  if (s.csvColumnCount != s.rowCount) {
    Say(Msg::ColumnMismatch);
    Say(Msg::CsvColumnCount, s.csvColumnCount);
    Say(Msg::SpecifiedColumnCount, s.rowCount);
    return FailWithCloseAll(session, dynaset, database);
  }

  // The names go into every INSERT unquoted: a table or column whose real name holds SQL
  // would otherwise change what the statement does.
  if (!IsPlainName(tableName, ConsoleIsShiftJis())) {
    Say(Msg::TableNameNotPlain, tableName);
    return FailWithCloseAll(session, dynaset, database);
  }

  // Every field needs its column's row: a typed name the table lacks would otherwise
  // drop that field, or make a statement that cannot run.
  if (!s.allColumns) {
    for (int i = 0; i < s.csvColumnCount; ++i) {
      bool found = false;
      for (int r = 0; r < s.rowCount && !found; ++r)
        found = strcmp(s.ColumnTypeTable[r].name, s.ColumnNameList[i]) == 0;
      if (!found) {
        Say(Msg::ColumnNotFound, s.ColumnNameList[i]);
        return FailWithCloseAll(session, dynaset, database);
      }
      if (!IsPlainName(s.ColumnNameList[i], ConsoleIsShiftJis())) {
        Say(Msg::ColumnNameNotPlain, s.ColumnNameList[i]);
        return FailWithCloseAll(session, dynaset, database);
      }
    }
  }

  if (dynaset.Close() != 0) {
    client::PrintErrorLine(database);
    return -1;
  }
  return 0;
}

}  // namespace rowfeed
