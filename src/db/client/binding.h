// The bound form of a statement, taken back out of its text: where the statement's builder
// wrote each value, and what the engines read there.
#pragma once

#include "base/limits.h"
#include "db/client/backend.h"
#include "db/client/client.h"

namespace rowfeed::client {

// The bound form of the statement in hand, and the texts it points into.
struct Binding {
  BoundStatement bound;
  StatementValues utf8Spans;      // the spans in the UTF-8 text of a converted statement
  char utf8Text[EngineTextSize];  // that text
  char values[EngineTextSize];    // quoted values whose apostrophes were doubled
};

// Fills `out` from the statement's UTF-8 text (`length` bytes) and the spans of its values;
// a quoted value with doubled apostrophes is written, each once, into `unescaped` (the text's
// size at most), and `out` points into it. false: the spans do not describe the text as the
// builder writes it (in order, inside the text, each token as its kind is written).
bool TakeValues(const char* text, int length, const StatementValues& values, BoundStatement* out,
                char* unescaped);

}  // namespace rowfeed::client
