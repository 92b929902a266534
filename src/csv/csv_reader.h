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
  NothingToLoad,      // skipRecords > 0 passes over every record of the file
  InvalidText,        // a byte sequence that is no character of the file's encoding
  NulByte,            // a NUL in a line: it would cut the line
  Utf8BomRefused,     // a UTF-8 byte order mark, and the file's encoding is not UTF-8
  WideBom,            // a UTF-16 or UTF-32 byte order mark
  OpenQuote,          // --csv: a quoted field that the file never closes
  StrayAfterQuote,    // --csv: a byte other than a comma or the line end after a closing '"'
  FieldCountDiffers,  // a loaded record's field count is not the first loaded record's
};

// Where a line's text is refused: its 1-based line number, the 1-based byte in the line, and
// the bytes of the character there in hex ("82 0A").
struct TextFault {
  long long line = 0;
  int offset = 0;
  char hex[16] = "";
};

// One pass over the file named in CsvNameBuffer through `stream`, which is closed again on
// every return: every line is text in the file's encoding without a NUL (the byte order mark
// checked; a UTF-8 one is skipped by CsvOpen for a UTF-8 file), every record fits the line
// limit, and every record that is loaded has the field count of the first one. *badLine is
// the 1-based line of the fault (a record's first line for a record-wide one); `fault` (may
// be null) tells where the text is refused. Reads CsvNameBuffer, skipRecords, csvQuoting;
// writes lineCount, recordTotal, progressTotal, csvColumnCount, firstRecordLine, the fault*
// counters, LineBuffer.
PreScanResult PreScan(RunStorage& s, CsvStream& stream, long long* badLine,
                      TextFault* fault = nullptr);

// The name copy, the recognition of the file's encoding (unless --encoding named it), and
// the pre-scan, with the refusal printed. Continue, or Stop.
// Writes CsvNameBuffer, the file's encoding, and what PreScan writes.
Ending RunPreScan(RunStorage& s, CsvStream& stream, const char* fileName);

// Without --encoding: UTF-8 when the file is valid UTF-8; else the console's encoding when it
// is valid in it; else CP932, then EUC-JP, whichever it is valid in. Otherwise the refusal,
// printed. Sets the file's encoding; Continue, or Stop.
Ending RecogniseEncoding(RunStorage& s, CsvStream& stream);

// "CSVファイルを開けません" with the name and the C library's reason for `error` (an errno).
void SayOpenFailed(const char* name, int error);

// ---- records
//
// A record is one line, or with --csv the lines a quoted field spans. ReadRecord leaves the
// record in hand in RunStorage:
//   LineBuffer[0, recordLength)  its bytes as the reading rules deliver them (CR LF as LF),
//                                line ends included: what a reject file would write
//   recordLine                   the file line where it starts (what messages name)
//   recordNumber                 its number (No): records so far, skipped ones included
//   FieldSlots, fieldLength      its fields, for a Record only (csvColumnCount of them)
// The pre-scan, the load, --check and --skip all read through it and split with ScanFields.

enum class RecordRead {
  Record,   // a record to load, split into its fields
  Passed,   // a blank line, or a record that --skip passes over (numbered all the same)
  TooLong,  // the record does not fit LineBuffer (the file changed since the pre-scan)
  ReadError,
  OpenQuote,    // --csv: the file ends inside a quoted field (faultLine, faultByte: its '"')
  StrayByte,    // --csv: a byte after a closing '"' (faultLine, faultByte)
  FieldCount,   // not csvColumnCount fields (faultLine, faultRecord, faultFields)
  TextRefused,  // the pre-scan's text check refused a line (the pre-scan only)
};

// Reads the next record through `stream` and tells what it is; *lineNumber counts the file
// lines read. Reads skipRecords, csvQuoting, csvColumnCount; writes the record in hand and
// the fault counters.
RecordRead ReadRecord(RunStorage& s, CsvStream& stream, long long* lineNumber);

// The message for a record that ReadRecord did not deliver (TooLong to FieldCount), with the
// --csv hint for a field count that differs on a record holding a '"'.
void SayRecordFault(const RunStorage& s, RecordRead read);

// The splitter's state across the lines of one record.
struct FieldScan {
  int state = 0;
  int fields = 1;           // fields begun so far, beyond MaxColumns included
  bool sawQuote = false;    // the record holds a '"'
  long long quoteLine = 0;  // the opening '"' of the last quoted field: its line and byte
  int quoteByte = 0;
  long long strayLine = 0;  // a byte after a closing '"': its line and byte
  int strayByte = 0;
};

enum class ScanEnd {
  Record,    // the record ends within (or at the end of) the text
  InQuotes,  // the text ends inside a quoted field: the record goes on with the next line
  Stray,     // a byte after a closing '"'
};

// Scans the `n` bytes of `text` (a line of the record numbered `line`, or the whole record)
// on from `f`; with `out`, writes the fields into its FieldSlots and fieldLength (at most
// MaxColumns; further fields are counted only). `quoting`: --csv.
ScanEnd ScanFields(FieldScan& f, bool quoting, const char* text, int n, long long line,
                   RunStorage* out);

// Splits the NUL-terminated record in LineBuffer into FieldSlots (at most MaxColumns fields,
// the rest are never used). Slots that the record does not reach read as empty.
// Reads LineBuffer, csvQuoting; writes FieldSlots, fieldLength, fieldsFilled.
void SplitRecord(RunStorage& s);

}  // namespace rowfeed
