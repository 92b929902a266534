// The one splitter of a record's text into its fields, with and without --csv.
#pragma once

#include "base/limits.h"

namespace rowfeed {

// Where a --csv scan stands between two bytes.
enum class ScanState : unsigned char {
  FieldStart,  // before a field's first byte
  Unquoted,    // inside a field that began with another byte than '"'
  Quoted,      // inside a quoted field
  AfterQuote,  // just after a '"' of a quoted field: its end, or the first of a doubled pair
};

// The splitter's state across the lines of one record.
struct FieldScan {
  ScanState state = ScanState::FieldStart;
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

// How a record's text divides into fields: --csv, --delimiter, and whether the delimiter can be
// the second byte of a two-byte character of the file's encoding (CP932's 0x7C '|').
struct ScanRules {
  bool quoting = false;
  char delimiter = ',';
  bool pairedBytes = false;  // a CP932 lead byte and the byte after it are one character
};

// Where a scan writes the fields: MaxColumns slots and their lengths.
struct FieldOut {
  char (*slots)[FieldSlotSize];
  int* lengths;
};

// Scans the `n` bytes of `text` (a line of the record numbered `line`, or the whole record)
// on from `f`; with `out`, writes the fields into it (at most MaxColumns; further fields are
// counted only).
ScanEnd ScanFields(FieldScan& f, const ScanRules& rules, const char* text, int n, long long line,
                   const FieldOut* out);

}  // namespace rowfeed
