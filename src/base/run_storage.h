// The working storage and counters of one run: fixed sizes, allocated once, owned by the run.
#pragma once

#include "base/limits.h"

namespace rowfeed {

struct RunStorage {
  // ---- buffers, zero-filled once after the log reset
  char CsvNameBuffer[CsvNameBufferSize];       // the CSV file name every open of the file uses
  char LineBuffer[LineBufferSize];             // the line just read, its line feed, a NUL
  char FieldSlots[MaxColumns][FieldSlotSize];  // the fields of the current record
  char StatementBuffer[StatementBufferSize];   // the INSERT of the current record

  // ---- counters, set to 0 at the very start of the run
  long long lineCount;      // line feeds in the file (pre-scan)
  int csvColumnCount;       // fields of the first loaded record: the values of every INSERT
  long long recordNumber;   // non-blank lines read so far, skipped ones included; numbers
                            // the log entries
  long long skipRecords;    // records passed over at the start (--skip); set before the pre-scan
  long long recordTotal;    // records (non-blank lines) in the file (pre-scan)
  long long progressTotal;  // line feeds that end the records to be loaded (pre-scan): the
                            // bar's total; a file without blank lines or skip: lineCount
  int csvQuoting;           // 1 with --csv: fields may be enclosed in '"'; set before the pre-scan
  int encodingGiven;        // 1 when --encoding named the file's encoding; set before it too
  long long firstRecordLine;  // file line of the first record that is loaded (pre-scan)
  long long recordLine;       // file line where the record in LineBuffer starts
  int recordLength;           // bytes of that record in LineBuffer, its line ends included
  long long faultLine;        // a record the reader refused: the file line,
  int faultByte;              //   the 1-based byte in that line (a quoting fault),
  long long faultRecord;      //   the record's number and its field count (a count that
  int faultFields;            //   differs), and 1 when it holds a '"' without --csv
  int faultQuote;

  // ---- the split state carried from one record to the next
  int fieldLength[MaxColumns];  // length of each field of the current record
  int fieldsFilled;             // slots the last split filled: the next clears only those
};

// Writes every counter (the very start of a run).
void ResetCounters(RunStorage& s);
// Writes every buffer and the split state (once, after the log reset).
void ZeroFillStorage(RunStorage& s);

}  // namespace rowfeed
