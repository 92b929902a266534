#include "db/column_mistakes.h"

#include <stdio.h>
#include <string.h>

#include "base/encoding.h"
#include "base/messages.h"
#include "db/column_resolution.h"
#include "db/typed_names.h"

namespace rowfeed {

namespace {

// The i-th name of the column specification as typed (not upper-cased), for the console.
const char* TypedName(const char* columnSpec, int i, char* buffer, int size) {
  int length = 0;
  const char* p = NthName(columnSpec, i, &length);
  const char* shown = TextForConsole(p, length, &length);
  if (length >= size) length = size - 1;
  memcpy(buffer, shown, static_cast<size_t>(length));
  buffer[length] = '\0';
  return buffer;
}

// A blank inside a plain name (one inside double quotes is part of the name).
bool HasBlank(const char* name) {
  return !IsQuotedName(name, static_cast<int>(strlen(name)), FileEncoding()) &&
         (strchr(name, ' ') != nullptr || strchr(name, '\t') != nullptr);
}

// Whether a dictionary row is the column slot i names: a plain name (folded already) by the
// shown name, a quoted one by the real name.
bool Names(const char* typed, const char* shown, const char* real) {
  const int n = static_cast<int>(strlen(typed));
  if (!IsQuotedName(typed, n, FileEncoding())) return strcmp(shown, typed) == 0;
  char unquoted[ColumnNameSize];
  return UnquoteName(typed, n, unquoted, sizeof unquoted) >= 0 && strcmp(real, unquoted) == 0;
}

// Every column of the table, from the dictionary: rowOf[i] gets the first row that typed name
// i names (two names may be the same column after folding), left as it is in all-columns
// mode. The number of columns; -1 when the query could not be built or run.
int ReadTableColumns(ColumnPlan& plan, const char* tableName, client::ODatabase& database,
                     client::ODynaset& dynaset, client::OValue& value, int* rowOf) {
  const char* prefix = DictionaryQueryPrefix(tableName, FileEncoding());
  memcpy(plan.QueryBuffer, prefix, strlen(prefix) + 1);
  if (BuildDictionaryQuery(1, plan.QueryBuffer, tableName, 0, plan.ColumnNameList) != 0) return -1;
  if (dynaset.Open(database, plan.QueryBuffer, 0, nullptr) != 0) return -1;
  const bool listed = plan.allColumns == 0;
  char shownName[DictionaryTextSize];
  int columns = 0;
  for (; !dynaset.IsEOF(); dynaset.MoveNext(1), ++columns) {
    if (!listed) continue;
    dynaset.GetFieldValue(0, &value);
    snprintf(shownName, sizeof shownName, "%s", static_cast<const char*>(value));
    // Without a real name (a dictionary of two fields) the shown one stands for it.
    if (dynaset.GetFieldCount() > 2) dynaset.GetFieldValue(2, &value);
    for (int i = 0; i < plan.nameCount; ++i) {
      if (rowOf[i] < 0 && !IsLeftOut(plan.ColumnNameList[i]) &&
          Names(plan.ColumnNameList[i], shownName, value))
        rowOf[i] = columns;
    }
  }
  dynaset.Close();
  return columns;
}

// A name given twice counts once in the dictionary's answer.
bool IsRepeated(const ColumnPlan& plan, const int* rowOf, int i) {
  for (int j = 0; j < i; ++j) {
    if (rowOf[i] >= 0 ? rowOf[j] == rowOf[i]
                      : strcmp(plan.ColumnNameList[j], plan.ColumnNameList[i]) == 0)
      return true;
  }
  return false;
}

// What is wrong with typed name i, when anything is.
void SayNameCause(const ColumnPlan& plan, const char* columnSpec, const int* rowOf, int i) {
  char shown[3 * ColumnNameSize + 1];
  if (IsLeftOut(plan.ColumnNameList[i])) return;
  if (plan.ColumnNameList[i][0] == '\0') {
    SAY(ColumnNameEmpty, i + 1);
  } else if (IsRepeated(plan, rowOf, i)) {
    SAY(DuplicateColumnName, TypedName(columnSpec, i, shown, sizeof shown));
  } else if (HasBlank(plan.ColumnNameList[i])) {
    SAY(ColumnNameBlank, TypedName(columnSpec, i, shown, sizeof shown));
  } else if (rowOf[i] < 0) {
    SAY(ColumnNotInTable, TypedName(columnSpec, i, shown, sizeof shown));
  }
}

}  // namespace

void SayMismatchCause(ColumnPlan& plan, const char* tableName, const char* columnSpec,
                      client::ODatabase& database, client::ODynaset& dynaset,
                      client::OValue& value) {
  // Each typed name's first row, -1 for none.
  int rowOf[MaxColumns];
  for (int& r : rowOf) r = -1;
  const int columns = ReadTableColumns(plan, tableName, database, dynaset, value, rowOf);
  if (columns < 0) return;
  if (columns == 0) {
    SAY(TableNotFound, TextForConsole(tableName));
    return;
  }
  if (plan.allColumns != 0) return;
  for (int i = 0; i < plan.nameCount; ++i) SayNameCause(plan, columnSpec, rowOf, i);
}

}  // namespace rowfeed
