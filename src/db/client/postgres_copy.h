// The COPY form of a batch's statements: which values COPY reads exactly as the statement's
// literal would, and their COPY text.
#pragma once

#include <libpq-fe.h>

#include <string>

#include "db/client/backend.h"

namespace rowfeed::client::pg {

// What a target column makes of a value, as far as the COPY form is concerned.
enum class CopyColumn : unsigned char {
  Integer,        // int2, int4, int8: an integer literal is read alike
  Numeric,        // numeric: an integer or a decimal literal without exponent is read alike
  ScaledNumeric,  // numeric(p,s): the same, and a quoted value only as such a literal
  Date,           // date: to_date of a valid date with the program's mask is that date
  Other,          // only a quoted value (the type's input function either way) is read alike
  Modified,       // any other type with a modifier: a quoted value is read, then cast to the
                  // modifier, where COPY reads it with the modifier (numeric shows they differ)
};
CopyColumn CopyColumnOf(Oid type, int modifier);

// Whether a quoted value bound as a parameter of a column of this type and modifier may be
// stored otherwise than its literal. A parameter is read by the type's input without the
// modifier, then cast to it; a literal is read with it. Most types read alike either way
// (varchar(n), numeric(p,s), timestamp(p), interval(p), bit(n)), but interval's fields change
// what the input reads ('1' is a day for interval day, a second for interval), and a type of
// the database's own may do anything with its modifier.
bool ReadsItsModifier(Oid type, int modifier);

// The statement's table and column list as written, from its text up to its first value
// ("insert into T(cols) values(" or "insert into T values("). false for any other shape.
bool SplitInsertHead(const BoundStatement& b, std::string* head, std::string* table,
                     std::string* columns);

// Appends the statement's row in COPY's text format (tab-separated, \N for NULL, a line feed
// at the end) to `out`, for a statement of `head` into `columns`, from its values' kinds and
// bytes. false, `out` as it was, when the statement has another head or a value COPY would
// not read as its literal.
bool AppendCopyRow(const BoundStatement& b, const std::string& head, const CopyColumn* columns,
                   int count, std::string* out);

// How many rows each COPY statement of the next batch takes, from the last batch's COPY rows
// and their bytes; 0: no limit. The server keeps a slot for each row it buffers (up to 1000
// rows or 64 KiB) and pins the row type once a slot, in bookkeeping whose cost grows with the
// square of the slots (PostgreSQL 15): where a batch holds about as many rows as the server
// buffers, COPY statements of a few hundred rows cost it less than one, though each costs a
// round trip.
int CopyRunRows(long long rows, long long bytes);

}  // namespace rowfeed::client::pg
