#include "db/column_mistakes.h"

#include <string.h>

#include "base/encoding.h"
#include "base/messages.h"
#include "db/column_resolution.h"

namespace rowfeed {

namespace {

// The i-th name of the column specification as typed (not upper-cased), for the console.
const char* TypedName(const char* columnSpec, int i, char* buffer, int size) {
  const char* p = columnSpec;
  for (int n = 0; n < i && p != nullptr; ++n) {
    p = strchr(p, ',');
    if (p != nullptr) ++p;
  }
  if (p == nullptr) return "";
  const char* end = strchr(p, ',');
  int length = end ? static_cast<int>(end - p) : static_cast<int>(strlen(p));
  const char* shown = TextForConsole(p, length, &length);
  if (length >= size) length = size - 1;
  memcpy(buffer, shown, static_cast<size_t>(length));
  buffer[length] = '\0';
  return buffer;
}

bool HasBlank(const char* name) { return strchr(name, ' ') != nullptr || strchr(name, '\t'); }

}  // namespace

void SayMismatchCause(RunStorage& s, const char* tableName, const char* columnSpec,
                      client::ODatabase& database, client::ODynaset& dynaset,
                      client::OValue& value) {
  const bool listed = s.allColumns == 0;
  char shown[3 * ColumnNameSize + 1];

  // The table's own columns, all of them: which typed names it has.
  const char* prefix = DictionaryQueryPrefix(tableName, FileEncoding());
  memcpy(s.QueryBuffer, prefix, strlen(prefix) + 1);
  if (BuildDictionaryQuery(1, s.QueryBuffer, tableName, 0, s.ColumnNameList) != 0) return;
  if (dynaset.Open(database, s.QueryBuffer, 0, nullptr) != 0) return;
  bool found[MaxColumns] = {};
  int columns = 0;
  for (; !dynaset.IsEOF(); dynaset.MoveNext(1), ++columns) {
    if (!listed) continue;
    dynaset.GetFieldValue(0, &value);
    const char* name = value;
    for (int i = 0; i < s.nameCount; ++i) {
      if (strcmp(name, s.ColumnNameList[i]) == 0) found[i] = true;
    }
  }
  dynaset.Close();

  if (columns == 0) {
    SAY(TableNotFound, TextForConsole(tableName));
    return;
  }
  if (!listed) return;
  for (int i = 0; i < s.nameCount; ++i) {
    // A name given twice counts once in the dictionary's answer.
    bool repeated = false;
    for (int j = 0; j < i && !repeated; ++j)
      repeated = strcmp(s.ColumnNameList[j], s.ColumnNameList[i]) == 0;
    if (s.ColumnNameList[i][0] == '\0') {
      SAY(ColumnNameEmpty, i + 1);
    } else if (repeated) {
      SAY(DuplicateColumnName, TypedName(columnSpec, i, shown, sizeof shown));
    } else if (HasBlank(s.ColumnNameList[i])) {
      SAY(ColumnNameBlank, TypedName(columnSpec, i, shown, sizeof shown));
    } else if (!found[i]) {
      SAY(ColumnNotInTable, TypedName(columnSpec, i, shown, sizeof shown));
    }
  }
}

}  // namespace rowfeed
