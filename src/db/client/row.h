// The typed values of one INSERT, decided once by the statement's builder: what the client
// layer binds, copies or renders in place of re-reading the statement's text.
#pragma once

#include <type_traits>

#include "base/limits.h"

namespace rowfeed::client {

// A date value's token stands in the text after DateCall, then "," DateMaskText(mask) ")".
constexpr char DateCall[] = "to_date(";
// The masks to_date is called with.
enum class DateMask : unsigned char {
  YearToSecond,  // 'YYYY/MM/DD HH24:MI:SS'
  FileMask,      // the run's --date-format, as the statement's text spells it after the token
};
// YearToSecond's, quoted; FileMask has no text of its own here.
const char* DateMaskText(DateMask mask);

// How a quoted value's CR and LF are spelled, so that every statement is one line of its log
// and stores the value's own bytes, typed as the plain literal would be.
enum class LineBreakForm : unsigned char {
  // 'a'||char(10)||'b' (char(13,10) for a CR LF): SQLite's literal has no escape, and a text
  // expression converts to a column's affinity as the literal does.
  Concatenated,
  // U&'a!000Ab' UESCAPE '!': still one literal to PostgreSQL, of no type until the column
  // gives it one (a text expression would not convert to jsonb or integer where the literal
  // does). '!' is never a trail byte of CP932 or EUC-JP.
  Escaped,
};

// One value. The statement's text is the log's and what runs wherever the value cannot be
// bound; the bytes are the value itself, for binding and for COPY.
struct RowValue {
  enum Kind : unsigned char {
    Text,     // a quoted literal
    Integer,  // a bare integer literal that fits 64 bits: `integer` holds its value
    Number,   // any other bare numeric literal, as written
    Null,     // NULL: stays in the statement's text
    Date,     // a quoted literal that is to_date's argument, with `mask`
  };
  Kind kind;
  DateMask mask;  // for Date
  // Where its token (quotes included) stands in the statement's text, and its bytes: for a
  // quoted value holding a CR or LF, the whole expression of its LineBreakForm.
  int offset;
  int length;
  int textLength;
  // The value without quotes or doubled apostrophes (as written for Integer and Number), in
  // the text's encoding, textLength bytes; not NUL-terminated. Valid while the record it was
  // read from is.
  const char* text;
  long long integer;
};
static_assert(sizeof(RowValue) <= 32, "a batch keeps thousands of values");
// No member initializers: the batches and the check keep megabytes of values in static storage,
// of which only the pages a run uses may become resident.
static_assert(std::is_trivially_default_constructible<RowValue>::value, "values cost pages");

// A statement's values in the order of its text. Outside the text before the first token and
// the values' own bytes, the builder writes only ASCII into the text: a statement in another
// encoding converts to UTF-8 with every token moved by the growth of what stands before it.
struct Row {
  int count;
  RowValue value[MaxColumns];
};

// Copies the `count` values at `from` to `to` so that they outlive the record: their bytes point
// into `keptText`, a copy of their statement's text, where a token holds them as they are, and
// into `bytes` otherwise (room for the sum of their textLength: never more than the
// statement's length). The bytes of `bytes` used.
int KeepValues(const RowValue* from, int count, RowValue* to, const char* keptText, char* bytes);

}  // namespace rowfeed::client
