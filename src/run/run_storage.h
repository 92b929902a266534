// The working storage and counters of one run: fixed sizes, allocated once, owned by the run.
#pragma once

#include "csv/csv_stream.h"
#include "run/limits.h"

namespace rowfeed {

struct ColumnTypeRow {
  char name[DictionaryTextSize];
  char dataType[DictionaryTextSize];
};

struct RunStorage {
  char CsvNameBuffer[CsvNameBufferSize];
  char LineBuffer[LineBufferSize];
  char FieldSlots[MaxColumns][FieldSlotSize];
  char StatementBuffer[StatementBufferSize];
  char QueryBuffer[QueryBufferSize];
  char ColumnNameList[MaxColumns][ColumnNameSize];
  ColumnTypeRow ColumnTypeTable[MaxColumns];

  // Counters, signed 32-bit as the file format and log numbering expect.
  int lineCount;
  int csvColumnCount;
  int recordNumber;
  int progressStep;
  int blockCount;
  int allColumns;
  int nameCount;
  int rowCount;

  // Length of each field of the current record, and how many slots it filled; the next
  // split clears only what this one wrote.
  int fieldLength[MaxColumns];
  int fieldsFilled;

  // One stream serves the two pre-scan passes and then the load.
  CsvStream csvStream;
};

// Counters to 0 (the very start of a run).
void ResetCounters(RunStorage& s);
// Zero-fill of every buffer (once, after the log reset).
void ZeroFillStorage(RunStorage& s);

}  // namespace rowfeed
