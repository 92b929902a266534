#include "db/column_resolution.h"

#include <stdio.h>
#include <string.h>

#include "base/messages.h"
#include "db/column_mistakes.h"
#include "db/table_origin.h"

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
    if (IsLeftOut(names[i]) || IsQuoted(names[i], static_cast<int>(strlen(names[i]))) != quoted)
      continue;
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
    int loaded = 0;
    for (int i = 0; i < nameCount; ++i) {
      if (IsLeftOut(names[i])) continue;
      ++loaded;
      quoted += IsQuoted(names[i], static_cast<int>(strlen(names[i]))) ? 1 : 0;
    }
    w.Put(" and ");
    if (quoted == 0 || quoted == loaded) {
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
Ending FoldByTheEngine(ColumnPlan& plan, client::ODatabase& database, client::ODynaset& dynaset,
                       client::OValue& value) {
  TextWriter w{plan.QueryBuffer, MaxQueryBytes, 0, true};
  w.Put("select ");
  int asked = 0;
  for (int i = 0; i < plan.nameCount; ++i) {
    if (StartsQuoted(plan.ColumnNameList[i]) || !HoldsNonAscii(plan.ColumnNameList[i])) continue;
    w.Put(asked++ == 0 ? "upper('" : ",upper('");
    w.PutDoubled(plan.ColumnNameList[i]);
    w.Put("')");
  }
  if (asked == 0) return Ending::Continue;
  if (!w.fits) {
    SAY(QueryTooLong);
    return Ending::CloseAll;
  }
  w.Terminate();
  if (dynaset.Open(database, plan.QueryBuffer, 0, nullptr) != 0) {
    SAY(QueryEcho, TextForConsole(plan.QueryBuffer));
    return Ending::ErrorLineCloseAll;
  }
  int field = 0;
  for (int i = 0; i < plan.nameCount && !dynaset.IsEOF(); ++i) {
    if (StartsQuoted(plan.ColumnNameList[i]) || !HoldsNonAscii(plan.ColumnNameList[i])) continue;
    dynaset.GetFieldValue(field++, &value);
    const char* folded = value;
    const int n = static_cast<int>(strlen(folded));
    if (n > MaxColumnNameBytes) {
      int length = n;
      const char* shown = TextForConsole(folded, n, &length);
      SAY(ColumnNameTooLong, length, shown);
      return Ending::CloseAll;
    }
    memcpy(plan.ColumnNameList[i], folded, static_cast<size_t>(n) + 1);
  }
  if (dynaset.Close() != 0) return Ending::ErrorLine;
  return Ending::Continue;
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
int RowOfName(const ColumnPlan& plan, int i, int* matches, int* second) {
  char unquoted[ColumnNameSize];
  const char* name = plan.ColumnNameList[i];
  const bool quoted = IsQuoted(name, static_cast<int>(strlen(name)));
  if (quoted && UnquoteName(name, static_cast<int>(strlen(name)), unquoted, sizeof unquoted) < 0)
    unquoted[0] = '\0';
  int first = -1;
  *matches = 0;
  for (int r = 0; r < plan.rowCount && *matches < 2; ++r) {
    const ColumnTypeRow& row = plan.ColumnTypeTable[r];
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

// A name the server writes without quotes (quote_ident) that is also one of a to z, digits
// and '_' only: written plain, it reaches itself.
bool ReachedPlain(const char* name, bool serverSaysPlain) {
  if (!serverSaysPlain || name[0] == '\0' || (name[0] >= '0' && name[0] <= '9')) return false;
  for (const char* p = name; *p != '\0'; ++p) {
    if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_')) return false;
  }
  return true;
}

// A plain name with SchemaRealName set was resolved by its schema: the INSERT names that schema
// (schemaPlain: the server writes it without quotes).
void BuildTableInsertName(ColumnPlan& plan, const char* tableName, bool schemaPlain) {
  TextWriter w{plan.TableInsertName, static_cast<int>(sizeof plan.TableInsertName) - 1, 0, true};
  const int schema = SchemaLength(tableName, FileEncoding());
  if (schema > 0) {
    PutTablePart(w, tableName, schema, plan.SchemaRealName);
    w.Put(".");
    tableName += schema + 1;
  } else if (plan.SchemaRealName[0] != '\0') {
    if (ReachedPlain(plan.SchemaRealName, schemaPlain)) {
      w.Put(plan.SchemaRealName);
    } else {
      w.PutQuotedName(plan.SchemaRealName);
    }
    w.Put(".");
  }
  PutTablePart(w, tableName, static_cast<int>(strlen(tableName)), plan.TableRealName);
  if (!w.fits) w.used = 0;
  w.Terminate();
}

// Each slot's dictionary row (columnRow). -1, the refusal printed, when a name matches two.
int MapColumns(ColumnPlan& plan, const char* columnSpec) {
  for (int i = 0; i < plan.nameCount; ++i) {
    if (IsLeftOut(plan.ColumnNameList[i])) continue;
    int matches = 0;
    int second = -1;
    const int row = RowOfName(plan, i, &matches, &second);
    plan.columnRow[i] = row + 1;
    if (matches < 2) continue;
    char first[DictionaryTextSize + 2];
    char other[DictionaryTextSize + 2];
    snprintf(first, sizeof first, "\"%s\"", plan.ColumnTypeTable[row].realName);
    snprintf(other, sizeof other, "\"%s\"", plan.ColumnTypeTable[second].realName);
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
int CheckListedColumns(ColumnPlan& plan, int csvColumnCount) {
  for (int i = 0; i < csvColumnCount; ++i) {
    const char* name = plan.ColumnNameList[i];
    if (IsLeftOut(name)) continue;
    if (plan.columnRow[i] == 0) {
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
      if (plan.columnRow[j] == plan.columnRow[i]) {
        SAY(DuplicateColumnName, TextForConsole(name));
        return -1;
      }
    }
    ColumnTypeRow& row = plan.ColumnTypeTable[plan.columnRow[i] - 1];
    row.quoted = quoted || !EqualButAsciiCase(name, row.realName, FileEncoding()) ? 1 : 0;
  }
  return 0;
}

// The names of the column specification into ColumnNameList. Continue, or the ending of a
// refusal (printed).
Ending SplitNames(ColumnPlan& plan, const char* columnSpec) {
  const char* badName = nullptr;
  switch (SplitColumnSpec(columnSpec, plan.ColumnNameList, &plan.nameCount, &badName)) {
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
  plan.leftOut = 0;
  for (int i = 0; i < plan.nameCount; ++i)
    plan.leftOut += IsLeftOut(plan.ColumnNameList[i]) ? 1 : 0;
  if (plan.leftOut == plan.nameCount) {
    SAY(OnlyLeftOutColumns);
    return Ending::CloseAll;
  }
  return Ending::Continue;
}

// Header field i as a name: a quoted one unquoted, a plain one folded when `fold`. False when
// it cannot be a name.
bool HeaderName(const FileHeader& h, int i, bool fold, char* out) {
  const int n = h.lengths[i];
  if (n > MaxColumnNameBytes) return false;
  memcpy(out, h.names[i], static_cast<size_t>(n));
  out[n] = '\0';
  if (IsQuoted(out, n)) {
    char unquoted[ColumnNameSize];
    if (UnquoteName(out, n, unquoted, sizeof unquoted) < 0) return false;
    memcpy(out, unquoted, sizeof unquoted);
  } else if (fold) {
    UpperAscii(out, FileEncoding());
  }
  return true;
}

// Whether header field i is the list's name i: a plain name (folded already) against the
// header's folded, a quoted one exactly.
bool HeaderNamesSlot(const ColumnPlan& plan, const FileHeader& h, int i) {
  const char* name = plan.ColumnNameList[i];
  if (IsLeftOut(name)) return true;
  const int n = static_cast<int>(strlen(name));
  const bool quoted = IsQuoted(name, n);
  char typed[ColumnNameSize];
  char unquoted[ColumnNameSize];
  if (!HeaderName(h, i, !quoted, typed)) return false;
  if (!quoted) return strcmp(typed, name) == 0;
  return UnquoteName(name, n, unquoted, sizeof unquoted) >= 0 && strcmp(typed, unquoted) == 0;
}

// The header's names after the list's, or both shown and the file refused.
Ending CompareHeader(ColumnPlan& plan, const FileHeader& h, const char* columnSpec) {
  bool same = h.count == plan.nameCount;
  for (int i = 0; same && i < plan.nameCount; ++i) same = HeaderNamesSlot(plan, h, i);
  if (same) return Ending::Continue;
  TextWriter w{plan.HeaderSpec, HeaderSpecSize - 1, 0, true};
  for (int i = 0; i < h.count && w.fits; ++i) {
    if (i > 0) w.Put(",", 1);
    w.Put(h.names[i], h.lengths[i]);
  }
  w.Terminate();
  SAY(HeaderMismatch, h.line);
  SAY(HeaderNames, TextForConsole(plan.HeaderSpec));
  SAY(ListedNames, TextForConsole(columnSpec));
  return Ending::CloseAll;
}

// With "all": the header's names as a list typed by hand (one holding a comma in quotes).
// Continue, or the refusal of a name too long (printed).
Ending HeaderAsList(ColumnPlan& plan, const FileHeader& h) {
  TextWriter w{plan.HeaderSpec, HeaderSpecSize - 1, 0, true};
  for (int i = 0; i < h.count; ++i) {
    const char* name = h.names[i];
    const int n = h.lengths[i];
    if (n > MaxColumnNameBytes) {
      int length = n;
      const char* shown = TextForConsole(name, n, &length);
      SAY(ColumnNameTooLong, length, shown);
      return Ending::CloseAll;
    }
    if (i > 0) w.Put(",", 1);
    if (memchr(name, ',', static_cast<size_t>(n)) == nullptr) {
      w.Put(name, n);
    } else {
      char copy[ColumnNameSize];
      memcpy(copy, name, static_cast<size_t>(n));
      copy[n] = '\0';
      w.PutQuotedName(copy);
    }
  }
  w.Terminate();
  return Ending::Continue;
}

// The dictionary query of the table and its names, built in QueryBuffer and opened.
Ending OpenDictionaryQuery(ColumnPlan& plan, const char* tableName, client::ODatabase& database,
                           client::ODynaset& dynaset) {
  const char* prefix = DictionaryQueryPrefix(tableName, FileEncoding());
  memcpy(plan.QueryBuffer, prefix, strlen(prefix) + 1);
  if (BuildDictionaryQuery(plan.allColumns, plan.QueryBuffer, tableName, plan.nameCount,
                           plan.ColumnNameList) != 0) {
    SAY(QueryTooLong);
    return Ending::CloseAll;
  }
  if (dynaset.Open(database, plan.QueryBuffer, 0, nullptr) != 0) {
    SAY(QueryEcho, TextForConsole(plan.QueryBuffer));
    return Ending::ErrorLineCloseAll;
  }
  return Ending::Continue;
}

// The table a dictionary row belongs to, as the engine keeps its names ("" when not told).
struct RowTable {
  char table[DictionaryTextSize];
  char owner[DictionaryTextSize];
};

// One field of a dictionary row into its place; false when the text does not fit there.
bool CopyRowField(ColumnPlan& plan, int field, const char* text, RowTable& table) {
  ColumnTypeRow& row = plan.ColumnTypeTable[plan.rowCount];
  switch (field) {
    case ShownName:
      return CopyDictionaryText(row.name, DictionaryTextSize, text) &&
             (!plan.allColumns ||
              CopyDictionaryText(plan.ColumnNameList[plan.rowCount], ColumnNameSize, text));
    case DataType:
      return CopyDictionaryText(row.dataType, DictionaryTextSize, text);
    case RealColumn:
      return CopyDictionaryText(row.realName, DictionaryTextSize, text);
    case RealTable:
      return CopyDictionaryText(table.table, DictionaryTextSize, text);
    case RealOwner:
      return CopyDictionaryText(table.owner, DictionaryTextSize, text);
  }
  return true;
}

// The row in hand into ColumnTypeTable[rowCount] (in all-columns mode its name into
// ColumnNameList too), and its table into `table`. false, the refusal printed, for a text too
// long for its field.
bool ReadDictionaryRow(ColumnPlan& plan, int fieldCount, client::ODynaset& dynaset,
                       client::OValue& value, RowTable& table) {
  ColumnTypeRow& row = plan.ColumnTypeTable[plan.rowCount];
  row.quoted = 0;
  for (int field = 0; field < fieldCount && field <= RealOwner; ++field) {
    dynaset.GetFieldValue(field, &value);
    const char* text = value;
    if (!CopyRowField(plan, field, text, table)) {
      SAY(DictionaryTextTooLong, TextForConsole(text));
      return false;
    }
  }
  if (fieldCount <= RealColumn) memcpy(row.realName, row.name, sizeof row.name);
  return true;
}

// Two tables under one shown name, each with its schema: the dictionary of a plain name tells
// none, so it is asked (and when it cannot tell, the tables are named without).
void SayTwoTables(ColumnPlan& plan, const char* tableName, const RowTable& other,
                  client::ODatabase& database, client::ODynaset& dynaset, client::OValue& value) {
  RowTable tables[2] = {{}, other};
  memcpy(tables[0].table, plan.TableRealName, sizeof tables[0].table);
  memcpy(tables[0].owner, plan.SchemaRealName, sizeof tables[0].owner);
  char shown[2][3 * DictionaryTextSize + 8];
  for (int i = 0; i < 2; ++i) {
    TableOrigin origin{};
    if (tables[i].owner[0] == '\0' &&
        ReadTableOrigin(plan.QueryBuffer, tables[i].table, database, dynaset, value, origin) == 0)
      memcpy(tables[i].owner, origin.schema, sizeof origin.schema);
    QuoteRealTable(tables[i].owner, tables[i].table, shown[i], sizeof shown[i]);
  }
  SayAmbiguous(tableName, static_cast<int>(strlen(tableName)), shown[0], shown[1]);
}

// Tables shown under one name: "Emp" is shown as it is, emp as EMP, so only names that differ
// in more than case (EMP and emp on PostgreSQL) meet here. The first row's table becomes
// TableRealName and SchemaRealName; false, the refusal printed, for a row of another table.
bool CheckRowsTable(ColumnPlan& plan, const char* tableName, const RowTable& table,
                    client::ODatabase& database, client::ODynaset& dynaset, client::OValue& value) {
  if (plan.rowCount == 0) {
    memcpy(plan.TableRealName, table.table, sizeof table.table);
    memcpy(plan.SchemaRealName, table.owner, sizeof table.owner);
    return true;
  }
  if (strcmp(plan.TableRealName, table.table) == 0 && strcmp(plan.SchemaRealName, table.owner) == 0)
    return true;
  SayTwoTables(plan, tableName, table, database, dynaset, value);
  return false;
}

// Every row of the open dictionary query into ColumnTypeTable (rowCount). The result set stays
// open.
Ending ReadDictionary(ColumnPlan& plan, const char* tableName, client::ODatabase& database,
                      client::ODynaset& dynaset, client::OValue& value) {
  const int fieldCount = dynaset.GetFieldCount();
  plan.rowCount = 0;
  plan.TableRealName[0] = '\0';
  plan.SchemaRealName[0] = '\0';
  while (!dynaset.IsEOF()) {
    if (plan.rowCount == MaxColumns) {
      SAY(DictionaryTooManyRows);
      return Ending::CloseAll;
    }
    RowTable table{};
    if (!ReadDictionaryRow(plan, fieldCount, dynaset, value, table) ||
        !CheckRowsTable(plan, tableName, table, database, dynaset, value))
      return Ending::CloseAll;
    dynaset.MoveNext(1);
    ++plan.rowCount;
  }
  return Ending::Continue;
}

// A plain table name, where the engine tells where it leads: the table must be a trusted
// role's. When a role outside those could put a relation of that name earlier in the path
// before the load ends, the dictionary is read again for the schema found, which the INSERT
// then names (SchemaRealName; *schemaPlain: without quotes): what was checked is what is
// loaded. Continue, or the ending of a refusal (printed).
Ending CheckWhereNameLeads(ColumnPlan& plan, const char* tableName, bool* schemaPlain,
                           client::ODatabase& database, client::ODynaset& dynaset,
                           client::OValue& value) {
  TableOrigin origin{};
  if (ReadTableOrigin(plan.QueryBuffer, plan.TableRealName, database, dynaset, value, origin) !=
      0) {
    SAY(QueryEcho, TextForConsole(plan.QueryBuffer));
    return Ending::ErrorLineCloseAll;
  }
  if (!origin.told) return Ending::Continue;
  if (origin.schema[0] == '\0') {  // gone since the dictionary read it
    SAY(TableNotFound, TextForConsole(tableName));
    return Ending::CloseAll;
  }
  if (!origin.owned) {
    SayOtherRolesTable(tableName, origin, plan.TableRealName);
    return Ending::CloseAll;
  }
  if (origin.pinned) return Ending::Continue;
  *schemaPlain = origin.schemaPlain;
  char exact[2 * (2 * DictionaryTextSize + 2) + 2];
  TextWriter w{exact, static_cast<int>(sizeof exact) - 1, 0, true};
  w.PutQuotedName(origin.schema);
  w.Put(".");
  w.PutQuotedName(plan.TableRealName);
  w.Terminate();
  Ending ending = OpenDictionaryQuery(plan, exact, database, dynaset);
  if (ending == Ending::Continue) ending = ReadDictionary(plan, exact, database, dynaset, value);
  return ending;
}

}  // namespace

Ending ResolveColumns(ColumnPlan& plan, int csvColumnCount, const char* tableName,
                      const char* columnSpec, client::ODatabase& database,
                      client::ODynaset& dynaset, client::OValue& value, const FileHeader* header) {
  plan.allColumns = IsAllColumns(columnSpec);
  const bool headerList = header != nullptr && plan.allColumns;
  if (headerList) {
    if (HeaderAsList(plan, *header) != Ending::Continue) return Ending::CloseAll;
    columnSpec = plan.HeaderSpec;
    plan.allColumns = 0;
  }
  Ending ending = SplitNames(plan, columnSpec);
  if (ending == Ending::Continue && header != nullptr && !headerList)
    ending = CompareHeader(plan, *header, columnSpec);
  if (ending == Ending::Continue && !plan.allColumns)
    ending = FoldByTheEngine(plan, database, dynaset, value);
  if (ending == Ending::Continue) ending = OpenDictionaryQuery(plan, tableName, database, dynaset);
  if (ending == Ending::Continue)
    ending = ReadDictionary(plan, tableName, database, dynaset, value);
  bool schemaPlain = false;
  if (ending == Ending::Continue && plan.rowCount > 0 &&
      SchemaLength(tableName, FileEncoding()) == 0)
    ending = CheckWhereNameLeads(plan, tableName, &schemaPlain, database, dynaset, value);
  if (ending != Ending::Continue) return ending;

  // A plain name shown the same for two columns ("A" and a) names neither: refused before
  // the counts would say only that they differ.
  if (!plan.allColumns && MapColumns(plan, columnSpec) != 0) return Ending::CloseAll;

  // A field left out counts as a field of the file.
  if (csvColumnCount != plan.rowCount + plan.leftOut) {
    SAY(ColumnMismatch);
    SAY(CsvColumnCount, csvColumnCount);
    SAY(SpecifiedColumnCount, plan.rowCount + plan.leftOut);
    // The three lines stay as they were (scripts read them); the cause follows.
    dynaset.Close();
    SayMismatchCause(plan, tableName, columnSpec, database, dynaset, value);
    return Ending::CloseAll;
  }

  // The names go into every INSERT as plain names or quoted ones: a table or column whose
  // real name holds SQL would otherwise change what the statement does. A table may be named
  // with its schema.
  if (!IsTableName(tableName, FileEncoding())) {
    SAY(TableNameNotPlain, TextForConsole(tableName));
    return Ending::CloseAll;
  }

  if (!plan.allColumns && CheckListedColumns(plan, csvColumnCount) != 0) return Ending::CloseAll;
  BuildTableInsertName(plan, tableName, schemaPlain);

  if (dynaset.Close() != 0) return Ending::ErrorLine;
  return Ending::Continue;
}

}  // namespace rowfeed
