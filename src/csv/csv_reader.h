// Reading the CSV file: the reading rules, the pre-scan and the split of a line into fields.
#pragma once

#include "base/ending.h"
#include "base/run_storage.h"
#include "csv/csv_stream.h"

namespace rowfeed {

// The file name is used as typed; the buffer still bounds it. 0, or -1 when it does not fit.
int CopyCsvName(const char* fileName, char* buffer);

enum class PreScanResult {
  Ok,
  OpenFailed,
  LineTooLong,
  TooManyFields,  // the first record that is loaded has more than MaxColumns fields
  ReadFailed,
  NothingToLoad,  // skipRecords > 0 passes over every record of the file
};

// Line-count pass and column-count pass over the file named in CsvNameBuffer, each through
// `stream`, which is closed again on every return. *badLine is the 1-based number of an
// over-long line. The column count is that of the first record after the skipped ones.
// Reads CsvNameBuffer, skipRecords; writes lineCount, recordTotal, progressTotal,
// csvColumnCount, LineBuffer.
PreScanResult PreScan(RunStorage& s, CsvStream& stream, long long* badLine);

// The name copy and the pre-scan, with the refusal printed. Continue, or Stop.
// Writes CsvNameBuffer and what PreScan writes.
Ending RunPreScan(RunStorage& s, CsvStream& stream, const char* fileName);

// Splits LineBuffer at every comma into FieldSlots (at most MaxColumns fields, the rest are
// never used). Slots that the record does not reach read as empty.
// Reads LineBuffer; writes FieldSlots, fieldLength, fieldsFilled.
void SplitRecord(RunStorage& s);

}  // namespace rowfeed
