// Reading the CSV file: the reading rules, the pre-scan and the split of a line into fields.
#pragma once

#include "csv/csv_stream.h"
#include "run/run_storage.h"

namespace rowfeed {

// The file name is used as typed; the buffer still bounds it. 0, or -1 when it does not fit.
int CopyCsvName(const char* fileName, char* buffer);

enum class PreScanResult { Ok, OpenFailed, LineTooLong, TooManyFields, ReadFailed };

// Line-count pass and column-count pass over the file named in CsvNameBuffer. Fills
// lineCount and csvColumnCount; *badLine is the 1-based number of an over-long line.
PreScanResult PreScan(RunStorage& s, int* badLine);

// Runs the pre-scan and prints the refusal, if any. 0, or -1 when the run must end.
int RunPreScan(RunStorage& s, const char* fileName);

// Splits LineBuffer at every comma into FieldSlots (at most MaxColumns fields, the rest are
// never used). Slots that the record does not reach read as empty.
void SplitRecord(RunStorage& s);

}  // namespace rowfeed
