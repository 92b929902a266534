// The file's encoding: recognised when --encoding does not name it, and every line of the
// file checked against it by the pre-scan.
#pragma once

#include "base/ending.h"
#include "csv/csv_stream.h"
#include "csv/pre_scan.h"

namespace rowfeed {

// Without --encoding: UTF-8 when the file named `name` is valid UTF-8; else the console's
// encoding when it is valid in it; else CP932, then EUC-JP, whichever it is valid in.
// Otherwise the refusal, printed. Reads the file through `stream` into `line` (capacity
// LineBufferSize); sets the file's encoding; Continue, or Stop.
Ending RecogniseEncoding(CsvStream& stream, const char* name, char* line);

// The file's first bytes (up to 4), read past the reading rules, into `head`; their count.
int ReadHead(const char* name, char* head);

// The byte order marks that the first line may begin with: Utf8BomRefused, WideBom or Ok.
PreScanResult CheckByteOrderMark(const char* line, int length);

// What the pre-scan checks on every line while it reads the records.
struct LineChecks {
  PreScanResult result = PreScanResult::Ok;  // the refusal
  TextFault* fault = nullptr;                // where the text is refused
  long long* lineCount = nullptr;            // counts the lines that end with a line feed
  bool lastEndsWithLineFeed = false;
};

// The `length` bytes of file line `lineNumber` (its line feed included): the byte order mark
// on the first line, then the text. False when refused (result, fault).
bool CheckPreScanLine(LineChecks& checks, const char* line, int length, long long lineNumber);

}  // namespace rowfeed
