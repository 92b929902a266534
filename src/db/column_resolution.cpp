#include "db/column_resolution.h"

#include <stdio.h>
#include <string.h>

#include "base/messages.h"
#include "db/column_mistakes.h"

namespace rowfeed {

namespace {

const char QueryPrefix[] =
    "select column_name,DATA_TYPE,real_column_name,real_table_name from user_tab_columns where ";
// A table named with its schema is looked up in the view of every schema's tables.
const char QualifiedQueryPrefix[] =
    "select column_name,DATA_TYPE,real_column_name,real_table_name,real_owner "
    "from all_tab_columns where ";

// The fields of a dictionary row, in the prefix's order.
enum DictionaryField { ShownName, DataType, RealColumn, RealTable, RealOwner };

// A name in double quotes as IsQuotedName reads it. Any other name, also one that only starts
// with '"', is looked up as a plain name (and refused once the dictionary has answered).
bool IsQuoted(const char* name, int n) { return IsQuotedName(name, n, FileEncoding()); }

// A name of `n` bytes as a literal's text: a quoted name unquoted, its apostrophes doubled.
void PutUnquoted(TextWriter& w, const char* name, int n) {
  ForEachUnquotedPiece(name, n,
                       [&](const char* piece, int length) { w.PutDoubled(piece, length); });
}

// column = upper('PLAIN') or real_column = 'QUOTED', for a name of `n` bytes.
void PutNameTest(TextWriter& w, const char* shownColumn, const char* realColumn, const char* name,
                 int n) {
  if (IsQuoted(name, n)) {
    w.Put(realColumn);
    w.Put(" = '");
    PutUnquoted(w, name, n);
    w.Put("'");
  } else {
    w.Put(shownColumn);
    w.Put(" = upper('");
    w.PutDoubled(name, n);
    w.Put("')");
  }
}

// name_list in(upper('A'),...) of the plain names (quoted == false) or in('x',...) of the
// quoted ones.
void PutNameList(TextWriter& w, bool quoted, int nameCount, const char names[][ColumnNameSize]) {
  w.Put(quoted ? "real_column_name in(" : "column_name in(");
  bool first = true;
  for (int i = 0; i < nameCount; ++i) {
    if (IsQuoted(names[i], static_cast<int>(strlen(names[i]))) != quoted) continue;
    if (!first) w.Put(",");
    first = false;
    if (quoted) {
      w.Put("'");
      PutUnquoted(w, names[i], static_cast<int>(strlen(names[i])));
      w.Put("'");
    } else {
      w.Put("upper('");
      w.PutDoubled(names[i]);
      w.Put("')");
    }
  }
  w.Put(")");
}

// Copies a dictionary text into a field of `size` bytes; false when it does not fit.
bool CopyDictionaryText(char* field, int size, const char* text) {
  size_t n = strlen(text);
  if (n >= static_cast<size_t>(size)) return false;
  memcpy(field, text, n + 1);
  return true;
}

}  // namespace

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
  bool quoted = false;
  for (;;) {
    char c = columnSpec[p];
    if (c == '"') quoted = !quoted;
    if ((c == ',' && !quoted) || c == '\0') {
      if (slot == MaxColumns) return SplitResult::TooManyNames;
      if (n > MaxColumnNameBytes) {
        *badName = columnSpec + p - n;
        return SplitResult::NameTooLong;
      }
      memcpy(names[slot], columnSpec + p - n, static_cast<size_t>(n));
      names[slot][n] = '\0';
      if (!StartsQuoted(names[slot])) UpperAscii(names[slot], FileEncoding());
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
    PutNameTest(w, "owner", "real_owner", tableName, schema);
    w.Put(" and ");
    tableName += schema + 1;
  }
  PutNameTest(w, "table_name", "real_table_name", tableName, static_cast<int>(strlen(tableName)));
  if (!allColumns) {
    int quoted = 0;
    for (int i = 0; i < nameCount; ++i)
      quoted += IsQuoted(names[i], static_cast<int>(strlen(names[i]))) ? 1 : 0;
    w.Put(" and ");
    if (quoted == 0 || quoted == nameCount) {
      PutNameList(w, quoted > 0, nameCount, names);
    } else {
      w.Put("(");
      PutNameList(w, false, nameCount, names);
      w.Put(" or ");
      PutNameList(w, true, nameCount, names);
      w.Put(")");
    }
  }
  if (!w.fits) return -1;
  w.Terminate();
  return 0;
}

namespace {

// Plain names that hold letters outside ASCII are folded by the engine, as its dictionary
// folds them (PostgreSQL by upper() in the database's collation): one query for them all.
// Continue: every such slot of ColumnNameList holds the engine's upper-case form.
Ending FoldByTheEngine(RunStorage& s, client::ODatabase& database, client::ODynaset& dynaset,
                       client::OValue& value) {
  TextWriter w{s.QueryBuffer, MaxQueryBytes, 0, true};
  w.Put("select ");
  int asked = 0;
  for (int i = 0; i < s.nameCount; ++i) {
    if (StartsQuoted(s.ColumnNameList[i]) || !HoldsNonAscii(s.ColumnNameList[i])) continue;
    w.Put(asked++ == 0 ? "upper('" : ",upper('");
    w.PutDoubled(s.ColumnNameList[i]);
    w.Put("')");
  }
  if (asked == 0) return Ending::Continue;
  if (!w.fits) {
    SAY(QueryTooLong);
    return Ending::CloseAll;
  }
  w.Terminate();
  if (dynaset.Open(database, s.QueryBuffer, 0, nullptr) != 0) {
    SAY(QueryEcho, TextForConsole(s.QueryBuffer));
    return Ending::ErrorLineCloseAll;
  }
  int field = 0;
  for (int i = 0; i < s.nameCount && !dynaset.IsEOF(); ++i) {
    if (StartsQuoted(s.ColumnNameList[i]) || !HoldsNonAscii(s.ColumnNameList[i])) continue;
    dynaset.GetFieldValue(field++, &value);
    const char* folded = value;
    const int n = static_cast<int>(strlen(folded));
    if (n > MaxColumnNameBytes) {
      int length = n;
      const char* shown = TextForConsole(folded, n, &length);
      SAY(ColumnNameTooLong, length, shown);
      return Ending::CloseAll;
    }
    memcpy(s.ColumnNameList[i], folded, static_cast<size_t>(n) + 1);
  }
  if (dynaset.Close() != 0) return Ending::ErrorLine;
  return Ending::Continue;
}

// A real table name in double quotes, with its schema when it has one.
void QuoteRealTable(const char* owner, const char* table, char* out, int size) {
  if (owner[0] == '\0') {
    snprintf(out, static_cast<size_t>(size), "\"%s\"", table);
  } else {
    snprintf(out, static_cast<size_t>(size), "\"%s\".\"%s\"", owner, table);
  }
}

// Refuses a typed name that matches two real names (they are shown the same).
void SayAmbiguous(const char* typed, int typedLength, const char* first, const char* second) {
  char a[3 * DictionaryTextSize + 8];
  char b[3 * DictionaryTextSize + 8];
  int length = typedLength;
  const char* shown = TextForConsole(typed, typedLength, &length);
  char typedCopy[TableNameBufferSize];
  if (length >= static_cast<int>(sizeof typedCopy)) length = sizeof typedCopy - 1;
  memcpy(typedCopy, shown, static_cast<size_t>(length));
  typedCopy[length] = '\0';
  snprintf(a, sizeof a, "%s", TextForConsole(first));
  snprintf(b, sizeof b, "%s", TextForConsole(second));
  SAY(NameMatchesTwo, typedCopy, a, b);
}

// The dictionary row that slot i names: a quoted name by its real name, a plain one by the
// shown name. The first match, and the number of matches (up to 2) in *matches.
int RowOfName(const RunStorage& s, int i, int* matches, int* second) {
  char unquoted[ColumnNameSize];
  const char* name = s.ColumnNameList[i];
  const bool quoted = IsQuoted(name, static_cast<int>(strlen(name)));
  if (quoted && UnquoteName(name, static_cast<int>(strlen(name)), unquoted, sizeof unquoted) < 0)
    unquoted[0] = '\0';
  int first = -1;
  *matches = 0;
  for (int r = 0; r < s.rowCount && *matches < 2; ++r) {
    const ColumnTypeRow& row = s.ColumnTypeTable[r];
    if (strcmp(quoted ? row.realName : row.name, quoted ? unquoted : name) != 0) continue;
    if (++*matches == 1) {
      first = r;
    } else {
      *second = r;
    }
  }
  return first;
}

// One part of the table name as the INSERT writes it: as typed, unless a plain part that an
// unquoted name would not reach (PostgreSQL folds only ASCII letters): then its real name in
// double quotes.
void PutTablePart(TextWriter& w, const char* typed, int n, const char* real) {
  char copy[TableNameBufferSize];
  if (IsQuoted(typed, n) || real[0] == '\0' || n >= static_cast<int>(sizeof copy)) {
    w.Put(typed, n);
    return;
  }
  memcpy(copy, typed, static_cast<size_t>(n));
  copy[n] = '\0';
  if (EqualButAsciiCase(copy, real, FileEncoding())) {
    w.Put(typed, n);
    return;
  }
  w.PutQuotedName(real);
}

void BuildTableInsertName(RunStorage& s, const char* tableName) {
  TextWriter w{s.TableInsertName, static_cast<int>(sizeof s.TableInsertName) - 1, 0, true};
  const int schema = SchemaLength(tableName, FileEncoding());
  if (schema > 0) {
    PutTablePart(w, tableName, schema, s.SchemaRealName);
    w.Put(".");
    tableName += schema + 1;
  }
  PutTablePart(w, tableName, static_cast<int>(strlen(tableName)), s.TableRealName);
  if (!w.fits) w.used = 0;
  w.Terminate();
}

// Each slot's dictionary row (columnRow). -1, the refusal printed, when a name matches two.
int MapColumns(RunStorage& s, const char* columnSpec) {
  for (int i = 0; i < s.nameCount; ++i) {
    int matches = 0;
    int second = -1;
    const int row = RowOfName(s, i, &matches, &second);
    s.columnRow[i] = row + 1;
    if (matches < 2) continue;
    char first[DictionaryTextSize + 2];
    char other[DictionaryTextSize + 2];
    snprintf(first, sizeof first, "\"%s\"", s.ColumnTypeTable[row].realName);
    snprintf(other, sizeof other, "\"%s\"", s.ColumnTypeTable[second].realName);
    int length = 0;
    const char* typed = NthName(columnSpec, i, &length);
    SayAmbiguous(typed, length, first, other);
    return -1;
  }
  return 0;
}

// Every field needs its column's row: a typed name the table lacks would otherwise drop that
// field, or make a statement that cannot run. Each row gets how the INSERT names it. -1, the
// refusal printed, for a name that is not found, not plain nor quoted, or given twice.
int CheckListedColumns(RunStorage& s, int csvColumnCount) {
  for (int i = 0; i < csvColumnCount; ++i) {
    const char* name = s.ColumnNameList[i];
    if (s.columnRow[i] == 0) {
      SAY(ColumnNotFound, TextForConsole(name));
      return -1;
    }
    const bool quoted = StartsQuoted(name);
    if (quoted ? !IsQuoted(name, static_cast<int>(strlen(name)))
               : !IsPlainName(name, FileEncoding())) {
      SAY(ColumnNameNotPlain, TextForConsole(name));
      return -1;
    }
    // A column named twice would take one of its two values and drop the other. (With no
    // other name in the list the dictionary shows it once, and the counts do not match.)
    for (int j = 0; j < i; ++j) {
      if (s.columnRow[j] == s.columnRow[i]) {
        SAY(DuplicateColumnName, TextForConsole(name));
        return -1;
      }
    }
    ColumnTypeRow& row = s.ColumnTypeTable[s.columnRow[i] - 1];
    row.quoted = quoted || !EqualButAsciiCase(name, row.realName, FileEncoding()) ? 1 : 0;
  }
  return 0;
}

}  // namespace

Ending ResolveColumns(RunStorage& s, int csvColumnCount, const char* tableName,
                      const char* columnSpec, client::ODatabase& database,
                      client::ODynaset& dynaset, client::OValue& value) {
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
      int length = static_cast<int>(NameEnd(badName) - badName);
      const char* shown = TextForConsole(badName, length, &length);
      SAY(ColumnNameTooLong, length, shown);
      return Ending::CloseAll;
    }
  }

  if (!s.allColumns) {
    const Ending folded = FoldByTheEngine(s, database, dynaset, value);
    if (folded != Ending::Continue) return folded;
  }

  const char* prefix = DictionaryQueryPrefix(tableName, FileEncoding());
  memcpy(s.QueryBuffer, prefix, strlen(prefix) + 1);
  if (BuildDictionaryQuery(s.allColumns, s.QueryBuffer, tableName, s.nameCount, s.ColumnNameList) !=
      0) {
    SAY(QueryTooLong);
    return Ending::CloseAll;
  }

  if (dynaset.Open(database, s.QueryBuffer, 0, nullptr) != 0) {
    SAY(QueryEcho, TextForConsole(s.QueryBuffer));
    return Ending::ErrorLineCloseAll;
  }

  const int fieldCount = dynaset.GetFieldCount();
  s.rowCount = 0;
  s.TableRealName[0] = '\0';
  s.SchemaRealName[0] = '\0';
  while (!dynaset.IsEOF()) {
    if (s.rowCount == MaxColumns) {
      SAY(DictionaryTooManyRows);
      return Ending::CloseAll;
    }
    ColumnTypeRow& row = s.ColumnTypeTable[s.rowCount];
    row.quoted = 0;
    char realTable[DictionaryTextSize] = "";
    char realOwner[DictionaryTextSize] = "";
    for (int field = 0; field < fieldCount && field <= RealOwner; ++field) {
      dynaset.GetFieldValue(field, &value);
      const char* text = value;
      bool fits = true;
      switch (field) {
        case ShownName:
          fits = CopyDictionaryText(row.name, DictionaryTextSize, text);
          if (fits && s.allColumns)
            fits = CopyDictionaryText(s.ColumnNameList[s.rowCount], ColumnNameSize, text);
          break;
        case DataType:
          fits = CopyDictionaryText(row.dataType, DictionaryTextSize, text);
          break;
        case RealColumn:
          fits = CopyDictionaryText(row.realName, DictionaryTextSize, text);
          break;
        case RealTable:
          fits = CopyDictionaryText(realTable, DictionaryTextSize, text);
          break;
        case RealOwner:
          fits = CopyDictionaryText(realOwner, DictionaryTextSize, text);
          break;
      }
      if (!fits) {
        SAY(DictionaryTextTooLong, TextForConsole(text));
        return Ending::CloseAll;
      }
    }
    if (fieldCount <= RealColumn) memcpy(row.realName, row.name, sizeof row.name);
    // Tables shown under one name: "Emp" is shown as it is, emp as EMP, so only names that
    // differ in more than case (EMP and emp on PostgreSQL) meet here.
    if (s.rowCount == 0) {
      memcpy(s.TableRealName, realTable, sizeof realTable);
      memcpy(s.SchemaRealName, realOwner, sizeof realOwner);
    } else if (strcmp(s.TableRealName, realTable) != 0 ||
               strcmp(s.SchemaRealName, realOwner) != 0) {
      char first[3 * DictionaryTextSize + 8];
      char second[3 * DictionaryTextSize + 8];
      QuoteRealTable(s.SchemaRealName, s.TableRealName, first, sizeof first);
      QuoteRealTable(realOwner, realTable, second, sizeof second);
      SayAmbiguous(tableName, static_cast<int>(strlen(tableName)), first, second);
      return Ending::CloseAll;
    }
    dynaset.MoveNext(1);
    ++s.rowCount;
  }

  // A plain name shown the same for two columns ("A" and a) names neither: refused before
  // the counts would say only that they differ.
  if (!s.allColumns && MapColumns(s, columnSpec) != 0) return Ending::CloseAll;

  if (csvColumnCount != s.rowCount) {
    SAY(ColumnMismatch);
    SAY(CsvColumnCount, csvColumnCount);
    SAY(SpecifiedColumnCount, s.rowCount);
    // The three lines stay as they were (scripts read them); the cause follows.
    dynaset.Close();
    SayMismatchCause(s, tableName, columnSpec, database, dynaset, value);
    return Ending::CloseAll;
  }

  // The names go into every INSERT as plain names or quoted ones: a table or column whose
  // real name holds SQL would otherwise change what the statement does. A table may be named
  // with its schema.
  if (!IsTableName(tableName, FileEncoding())) {
    SAY(TableNameNotPlain, TextForConsole(tableName));
    return Ending::CloseAll;
  }

  if (!s.allColumns && CheckListedColumns(s, csvColumnCount) != 0) return Ending::CloseAll;
  BuildTableInsertName(s, tableName);

  if (dynaset.Close() != 0) return Ending::ErrorLine;
  return Ending::Continue;
}

}  // namespace rowfeed
