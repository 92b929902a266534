// The file's encoding: recognised when --encoding does not name it, and every line of the
// file checked against it by the pre-scan.
#pragma once

#include <string.h>

#include "base/encoding.h"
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

// Where the line that CheckLineText refuses is refused: at byte `bad`, no character of the
// file's encoding, or when that is -1 at the NUL at byte `nulAt`.
PreScanResult RefuseLineText(const char* line, int length, int bad, int nulAt, TextFault* fault);

// The text of one line (its line feed not counted): no NUL, and every character one of the
// file's encoding, as the converter that will convert it decides. InvalidText, NulByte
// (`fault` tells where) or Ok. Inline: the pre-scan checks every line.
inline PreScanResult CheckLineText(const char* line, int length, TextFault* fault) {
  const char* nul = static_cast<const char*>(memchr(line, '\0', static_cast<size_t>(length)));
  const int checked = nul != nullptr ? static_cast<int>(nul - line) : length;
  int bad = 0;
  const bool valid = IsValidText(FileEncoding(), line, checked, &bad);
  if (valid && nul == nullptr) return PreScanResult::Ok;
  return RefuseLineText(line, length, valid ? -1 : bad, checked, fault);
}

}  // namespace rowfeed
