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
  TooManyFields,   // the first record that is loaded has more than MaxColumns fields
  ReadFailed,
  NothingToLoad,   // skipRecords > 0 passes over every record of the file
  InvalidText,     // a byte sequence that is no character of the file's encoding
  NulByte,         // a NUL in a line: it would cut the line
  Utf8BomRefused,  // a UTF-8 byte order mark, and the file's encoding is not UTF-8
  WideBom,         // a UTF-16 or UTF-32 byte order mark
};

// Where a line's text is refused: its 1-based line number, the 1-based byte in the line, and
// the bytes of the character there in hex ("82 0A").
struct TextFault {
  long long line = 0;
  int offset = 0;
  char hex[16] = "";
};

// Line-count pass and column-count pass over the file named in CsvNameBuffer, each through
// `stream`, which is closed again on every return. The line-count pass also checks that every
// line is text in the file's encoding without a NUL, and the byte order mark (a UTF-8 one is
// skipped by CsvOpen for a UTF-8 file). *badLine is the 1-based number of an over-long line;
// `fault` (may be null) tells where the text is refused. The column count is that of the first
// record after the skipped ones. Reads CsvNameBuffer, skipRecords; writes lineCount,
// recordTotal, progressTotal, csvColumnCount, LineBuffer.
PreScanResult PreScan(RunStorage& s, CsvStream& stream, long long* badLine,
                      TextFault* fault = nullptr);

// The name copy and the pre-scan, with the refusal printed. Continue, or Stop.
// Writes CsvNameBuffer and what PreScan writes.
Ending RunPreScan(RunStorage& s, CsvStream& stream, const char* fileName);

// What the next line of the load is.
enum class RecordRead {
  Record,     // a record to load: numbered in recordNumber, in LineBuffer
  Passed,     // a blank line, or a record that --skip passes over (numbered all the same)
  TooLong,    // the line does not fit LineBuffer (the file changed since the pre-scan)
  ReadError,
};

// Reads the next line of the load through `stream` and tells what it is; *lineNumber counts
// the lines read. Reads skipRecords; writes LineBuffer, recordNumber.
RecordRead ReadRecord(RunStorage& s, CsvStream& stream, long long* lineNumber);

// Splits LineBuffer at every comma into FieldSlots (at most MaxColumns fields, the rest are
// never used). Slots that the record does not reach read as empty.
// Reads LineBuffer; writes FieldSlots, fieldLength, fieldsFilled.
void SplitRecord(RunStorage& s);

}  // namespace rowfeed
