// The working storage and counters of one run: fixed sizes, allocated once, owned by the run.
#pragma once

#include "base/limits.h"

namespace rowfeed {

// One dictionary row: a column name and its data type name, as the dictionary spells them.
struct ColumnTypeRow {
  char name[DictionaryTextSize];
  char dataType[DictionaryTextSize];
  char realName[DictionaryTextSize];  // the column's name as the engine keeps it
  int quoted;                         // 1: the INSERT names the column by realName in double quotes
};

struct RunStorage {
  // ---- buffers, zero-filled once after the log reset
  char StatementBuffer[StatementBufferSize];        // the INSERT of the current record
  char QueryBuffer[QueryBufferSize];                // the dictionary query
  char ColumnNameList[MaxColumns][ColumnNameSize];  // slot i names the column of field i
  ColumnTypeRow ColumnTypeTable[MaxColumns];        // the dictionary's rows, in its order
  char TableNameBuffer[TableNameBufferSize];        // the typed table name in the file's encoding
  char ColumnSpecBuffer[ColumnSpecBufferSize];      // the typed column specification, likewise
  char TableRealName[DictionaryTextSize];           // the table and its schema as the engine
  char SchemaRealName[DictionaryTextSize];          //   keeps them ("" when not told)
  char TableInsertName[TableNameBufferSize + 4 * DictionaryTextSize];  // as the INSERT names it
  int columnRow[MaxColumns];  // slot i's dictionary row + 1; 0: found by its name

  // ---- counters, set to 0 at the very start of the run
  long long progressStep;     // records per progress block, when the bar's total > 10
  int blockCount;             // progress blocks printed so far, 0 to 10
  int allColumns;             // 1 when the column specification is "all" or "ALL"
  int nameCount;              // names in the column specification
  int rowCount;               // rows the dictionary query returned
  long long stopLine;         // file line of the record in hand (read, numbered, not yet run)
  long long stopRecord;       // that record's number; with stopLine, what the stop report names
  int progressOpen;           // 1 while progress blocks stand on a line not yet ended
  long long doubtLastRecord;  // a load ended in doubt: records stopRecord to this one, on
  long long doubtLastLine;    // lines stopLine to this one, may or may not have committed
  char doubtQuery[DoubtQuerySize];  // what tells their fate later; "" when nothing does
};

// Writes every counter (the very start of a run).
void ResetCounters(RunStorage& s);
// Writes every buffer (once, after the log reset).
void ZeroFillStorage(RunStorage& s);

}  // namespace rowfeed
