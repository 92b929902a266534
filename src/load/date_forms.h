// The date forms of real files that a date or timestamp column's value may take beyond the
// engine's own: ISO 8601 with its 'T', and Japanese era dates. The statement carries the value
// in the form the engine already reads, so that both engines store the same and the log shows
// what was stored.
#pragma once

#include "base/encoding.h"

namespace rowfeed {

enum class DateColumn : unsigned char {
  Date,           // DATE: whole seconds at most
  Timestamp,      // TIMESTAMP(p): no zone
  TimestampZone,  // a type that keeps the zone (PostgreSQL's timestamptz)
};

enum class DateReading : unsigned char {
  AsWritten,  // neither form: the value goes as the file writes it
  Converted,  // the statement carries `text`
  Refused,    // `reason` says why
};

constexpr int ConvertedDateSize = 48;
constexpr int DateReasonSize = 512;

struct ConvertedDate {
  char text[ConvertedDateSize];  // ASCII, no apostrophe
  int length;
};

// Reads `len` bytes at `value` (in `encoding`, the file's) for a column of kind `column`:
// YYYY-MM-DDTHH:MI[:SS[.fraction]] becomes YYYY-MM-DD HH:MI[:SS[.fraction]] (for DATE without
// the fraction); with a zone (Z, +HH, +HHMM, +HH:MM) it is refused unless the column keeps one,
// where it goes as written. An era date (R6.1.5, H31/4/30, 令和6年1月5日, 平成元年1月8日)
// becomes YYYY-MM-DD, refused when the day does not exist or lies outside its era. `field`
// (from 1) and `typeName` name the column in the reason, written in the console's encoding.
DateReading ReadDateForm(const char* value, int len, DateColumn column, Encoding encoding,
                         int field, const char* typeName, ConvertedDate* out, char* reason,
                         int reasonSize);

}  // namespace rowfeed
