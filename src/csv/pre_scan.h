// The pre-scan: one pass over the whole file before anything is loaded, which refuses a file
// the load could not read through and learns the file's shape.
#pragma once

#include "base/ending.h"
#include "csv/record_reader.h"

namespace rowfeed {

// The file name is used as typed; the buffer still bounds it. 0, or -1 when it does not fit.
int CopyCsvName(const char* fileName, char* buffer);

enum class PreScanResult {
  Ok,
  OpenFailed,
  LineTooLong,
  TooManyFields,  // the first record that is loaded has more than MaxColumns fields
  ReadFailed,
  NothingToLoad,      // skipRecords > 0 passes over every record of the file
  InvalidText,        // a byte sequence that is no character of the file's encoding
  NulByte,            // a NUL in a line: it would cut the line
  Utf8BomRefused,     // a UTF-8 byte order mark, and the file's encoding is not UTF-8
  WideBom,            // a UTF-16 or UTF-32 byte order mark
  OpenQuote,          // --csv: a quoted field that the file never closes
  StrayAfterQuote,    // --csv: a byte other than a comma or the line end after a closing '"'
  FieldCountDiffers,  // a loaded record's field count is not the first loaded record's
  DataAfterMark,      // a 0x1A followed by other bytes than line ends (fault: the 0x1A)
  MarkInQuotes,       // --csv: a 0x1A inside a quoted field (fault: the 0x1A)
  HeaderFieldCount,   // --header: the first loaded record's field count is not the header's
};

// Where a line's text is refused: its 1-based line number, the 1-based byte in the line, and
// the bytes of the character there in hex ("82 0A").
struct TextFault {
  long long line = 0;
  int offset = 0;
  char hex[16] = "";
};

// One pass over the file named in CsvNameBuffer through the reader's stream, which is closed
// again on every return: every line is text in the file's encoding without a NUL (the byte
// order mark checked; a UTF-8 one is skipped by CsvOpen for a UTF-8 file), every record fits
// the line limit, every record that is loaded has the field count of the first one, and a
// 0x1A that ends the file has only line ends after it.
// *badLine is the 1-based line of the fault (a record's first line for a record-wide one);
// `fault` (may be null) tells where the text is refused. Reads CsvNameBuffer, settings;
// writes shape, fault, LineBuffer, each pass afresh.
PreScanResult PreScan(RecordReader& r, long long* badLine, TextFault* fault = nullptr);

// The name copy, the recognition of the file's encoding (unless --encoding named it), and
// the pre-scan, with the refusal printed. Continue, or Stop.
// Writes CsvNameBuffer, the file's encoding, and what PreScan writes.
Ending RunPreScan(RecordReader& r, const char* fileName);

// "CSVファイルを開けません" with the name and the C library's reason for `error` (an errno).
void SayOpenFailed(const char* name, int error);

}  // namespace rowfeed
