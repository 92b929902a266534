// Where an engine's failure points among a statement's values: what each engine's error tells
// of it, read where the backend takes the error, and placed against the statement once the
// caller asks (Backend::FailedColumn).
#pragma once

#include <string>

#include "db/client/backend.h"

namespace rowfeed::client {

// The value whose token holds character `position` (from 1, in characters, as PostgreSQL
// counts them) of the statement's UTF-8 text; -1 when none does.
int ValueAtPosition(const BoundStatement& b, int position);
// The value that bound parameter `parameter` (from 1) carries: every value but a NULL is one,
// in the order of the text; -1 when none.
int ValueOfParameter(const BoundStatement& b, int parameter);

// PostgreSQL's CONTEXT of a bound parameter's failure ("unnamed portal parameter $2 = ..."):
// its number, 0 when the context is no such text.
int ParameterOfContext(const char* context);
// PostgreSQL's CONTEXT of a COPY row's failure ("COPY t, line 2, column c: \"v\""): the
// column's name as the server keeps it into `name`, and the value as COPY read it into
// `value` (when not nullptr; cut by the server after 100 characters, then ending in "...");
// false when the context names no column.
bool ColumnOfCopyContext(const char* context, std::string* name, std::string* value);

// SQLite's text of a constraint failure or a strict table's refusal, when it names exactly one
// column: "NOT NULL constraint failed: T.C", "UNIQUE constraint failed: T.C", "cannot store
// TEXT value in INTEGER column T.C", "CHECK constraint failed: <expression>" whose expression
// reads a single name. "" otherwise.
std::string SqliteFailedColumn(const char* text);

}  // namespace rowfeed::client
