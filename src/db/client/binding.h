// The bound form of a statement: its row's values as the engines get them, in UTF-8.
#pragma once

#include "base/limits.h"
#include "db/client/backend.h"
#include "db/client/codec.h"
#include "db/client/row.h"

namespace rowfeed::client {

// The bound form of the statement in hand, and the texts it points into.
struct Binding {
  BoundStatement bound;
  char utf8Text[EngineTextSize];    // the statement, converted whole
  char utf8Values[EngineTextSize];  // the converted bytes of its quoted values
};

// Fills b.bound from the statement's text (`length` bytes in the file's encoding) and its row:
// the row's values as they are for a UTF-8 file, else the text and each quoted value converted
// to UTF-8 once, every token moved by what the conversion added before it. false when the text
// or a value does not convert, or the row does not fit the text: the text alone then goes, and
// tells why.
bool BindRow(const char* sql, int length, const Row& row, Codec& codec, Binding& b);

}  // namespace rowfeed::client
