// The names typed on the command line: their conversion to the file's encoding, and how each
// is read. A name in double quotes is exact ("" inside it stands for one "); any other name is
// plain and stands for what the engine folds it to.
#pragma once

#include "base/encoding.h"
#include "base/ending.h"
#include "base/limits.h"

namespace rowfeed {

// The typed names converted to the file's encoding, when that is not the console's. Owned by
// the run: the resolution and the load read them until the run ends.
struct TypedNames {
  char TableNameBuffer[TableNameBufferSize];    // the typed table name in the file's encoding
  char ColumnSpecBuffer[ColumnSpecBufferSize];  // the typed column specification, likewise
};

// *table and *columnSpec get the typed texts in the file's encoding: the arguments themselves
// when it is the console's, else their conversions in `names`. Stop (message printed) when a
// text does not convert, or is longer than any run could use (then the message the column
// resolution would give).
Ending ConvertTypedNames(TypedNames& names, const char* tableName, const char* columnSpec,
                         const char** table, const char** columnSpecOut);

// A name an INSERT can carry unquoted: letters, digits, _, $ and multi-byte characters, not
// beginning with a digit or $. A multi-byte character counts only when it is one in
// `encoding` (CP932: a lead byte with its trail byte, which may look like ASCII): the engine
// reads the name converted to UTF-8, and an invalid sequence would not be read as written.
bool IsPlainName(const char* name, Encoding encoding);
inline bool IsPlainName(const char* name, bool shiftJis) {
  return IsPlainName(name, shiftJis ? Encoding::Cp932 : Encoding::Utf8);
}

// The first `n` bytes of `name` are "...": a '"' at both ends, at least one byte between them,
// every '"' between them doubled, and text in `encoding`. Any other byte may stand inside
// (blanks, commas, dots, apostrophes): the INSERT carries the name as it is.
bool IsQuotedName(const char* name, int n, Encoding encoding);
inline bool StartsQuoted(const char* name) { return name[0] == '"'; }

// The name a quoted name stands for, written through `put` a piece at a time: the bytes
// between its quotes, each "" as one ". For names IsQuotedName accepts.
template <typename Put>
void ForEachUnquotedPiece(const char* name, int n, Put put) {
  int from = 1;
  for (int i = 1; i < n - 1; ++i) {
    if (name[i] == '"') {
      put(name + from, i + 1 - from);  // up to and with the first of the pair
      from = i + 2;
      ++i;
    }
  }
  if (n - 1 > from) put(name + from, n - 1 - from);
}
// The same into `out` of `size` bytes, NUL-terminated; its length, or -1 when it does not fit.
int UnquoteName(const char* name, int n, char* out, int size);

// The end of the name that starts at `p` in a list of names: the first comma (or the NUL)
// that is not inside double quotes. A '"' opens or closes the quotes wherever it stands.
const char* NameEnd(const char* p);
// The i-th name (from 0) of a list as typed; *length gets its length ("" past the end).
const char* NthName(const char* list, int i, int* length);

// SCHEMA.TABLE, each part plain or quoted: the length of SCHEMA as typed; 0 for any other
// name. The dot is the first one outside double quotes.
int SchemaLength(const char* tableName, Encoding encoding);
// A plain or quoted name, or SCHEMA.TABLE of two such parts: what an INSERT can carry.
bool IsTableName(const char* tableName, Encoding encoding);

// Plain names match the dictionary's names; only ASCII letters are folded here (the engine
// folds the others, ask it). Two names equal but for the case of ASCII letters.
bool EqualButAsciiCase(const char* a, const char* b, Encoding encoding);
// A byte outside ASCII: a letter the engine may fold otherwise than ASCII is folded.
bool HoldsNonAscii(const char* name);

}  // namespace rowfeed
