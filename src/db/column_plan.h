// What the column resolution decides and the load reads: the columns of every INSERT, their
// dictionary rows, and the table as the INSERT names it. Fixed sizes, owned by the run.
#pragma once

#include <string.h>

#include "base/limits.h"

namespace rowfeed {

// One dictionary row: a column name and its data type name, as the dictionary spells them.
struct ColumnTypeRow {
  char name[DictionaryTextSize];
  char dataType[DictionaryTextSize];
  char realName[DictionaryTextSize];  // the column's name as the engine keeps it
  int quoted;                         // 1: the INSERT names the column by realName in double quotes
};

// A '-' in the column specification: the field is read and counted but not loaded.
inline bool IsLeftOut(const char* name) { return name[0] == '-' && name[1] == '\0'; }

// The header's names as a column specification: each name and its quotes, and a comma.
constexpr int HeaderSpecSize = MaxColumns * (2 * ColumnNameSize + 3);

struct ColumnPlan {
  char TableInsertName[TableNameBufferSize + 4 * DictionaryTextSize];  // as the INSERT names it
  char ColumnNameList[MaxColumns][ColumnNameSize];  // slot i names the column of field i
  ColumnTypeRow ColumnTypeTable[MaxColumns];        // the dictionary's rows, in its order
  int columnRow[MaxColumns];                // slot i's dictionary row + 1; 0: found by its name
  int allColumns;                           // 1 when the column specification is "all" or "ALL"
  int nameCount;                            // names in the column specification
  int leftOut;                              // of them '-': fields not loaded
  int rowCount;                             // rows the dictionary query returned
  char TableRealName[DictionaryTextSize];   // the table and its schema as the engine
  char SchemaRealName[DictionaryTextSize];  //   keeps them ("" when not told)
  char QueryBuffer[QueryBufferSize];        // the dictionary queries, while they are built
  char HeaderSpec[HeaderSpecSize];          // --header with all: the header's names as a list
};

// Writes every field (once, after the log reset).
inline void ClearColumnPlan(ColumnPlan& plan) {
  plan.TableInsertName[0] = '\0';
  memset(plan.ColumnNameList, 0, sizeof plan.ColumnNameList);
  memset(plan.ColumnTypeTable, 0, sizeof plan.ColumnTypeTable);
  memset(plan.columnRow, 0, sizeof plan.columnRow);
  plan.allColumns = 0;
  plan.nameCount = 0;
  plan.leftOut = 0;
  plan.rowCount = 0;
  plan.TableRealName[0] = '\0';
  plan.SchemaRealName[0] = '\0';
  memset(plan.QueryBuffer, 0, sizeof plan.QueryBuffer);
  plan.HeaderSpec[0] = '\0';
}

}  // namespace rowfeed
