// The names typed on the command line, in the console's encoding, as the file's encoding
// writes them: the statements and the dictionary names are in the file's encoding.
#pragma once

#include "base/ending.h"
#include "base/run_storage.h"

namespace rowfeed {

// *table and *columnSpec get the typed texts in the file's encoding: the arguments themselves
// when it is the console's, else their conversions. Stop (message printed) when a text does
// not convert, or is longer than any run could use (then the message the column resolution
// would give).
// Writes TableNameBuffer, ColumnSpecBuffer, and ColumnNameList on a refusal.
Ending ConvertTypedNames(RunStorage& s, const char* tableName, const char* columnSpec,
                         const char** table, const char** columnSpecOut);

}  // namespace rowfeed
