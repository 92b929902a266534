// Turning the column specification into the columns to fill and their data types.
#pragma once

#include "base/encoding.h"
#include "base/ending.h"
#include "base/limits.h"
#include "base/run_storage.h"
#include "base/text.h"
#include "db/client/client.h"

namespace rowfeed {

// A name an INSERT can carry unquoted: letters, digits, _, $ and multi-byte characters, not
// beginning with a digit or $. A multi-byte character counts only when it is one in
// `encoding` (CP932: a lead byte with its trail byte, which may look like ASCII): the engine
// reads the name converted to UTF-8, and an invalid sequence would not be read as written.
bool IsPlainName(const char* name, Encoding encoding);
inline bool IsPlainName(const char* name, bool shiftJis) {
  return IsPlainName(name, shiftJis ? Encoding::Cp932 : Encoding::Utf8);
}

// SCHEMA.TABLE, both plain names: the length of SCHEMA; 0 for any other name (one without
// a dot, or where a part is not plain).
int SchemaLength(const char* tableName, Encoding encoding);
// A plain name, or SCHEMA.TABLE of two plain names: what an INSERT can carry unquoted.
bool IsTableName(const char* tableName, Encoding encoding);
// The fixed start of the dictionary query for this table name: the view of the user's tables,
// or for SCHEMA.TABLE the view of every schema's tables (its owner column the schema).
const char* DictionaryQueryPrefix(const char* tableName, Encoding encoding);

// 1 for exactly "all" or "ALL", else 0.
int IsAllColumns(const char* columnSpec);

enum class SplitResult { Ok, TooManyNames, NameTooLong };

// Splits at every comma into ColumnNameList, each name upper-cased; *nameCount gets the
// number of names. *badName is the offending name's start when a name is too long.
SplitResult SplitColumnSpec(const char* columnSpec, char names[][ColumnNameSize], int* nameCount,
                            const char** badName);

// Appends the rest of the dictionary query to the fixed prefix already in `query`
// (DictionaryQueryPrefix's); for SCHEMA.TABLE first "owner = upper('SCHEMA') and ".
// 0, or -1 when the text would not fit the buffer.
int BuildDictionaryQuery(int allColumns, char* query, const char* tableName, int nameCount,
                         const char names[][ColumnNameSize]);

// The whole phase: split, query, read the rows, check them. Prints its own messages (the
// query echo, the mismatch lines, the refusals) and leaves the error line and the close to the
// run. Continue: the columns are resolved and the result set is closed.
// Reads csvColumnCount; writes allColumns, nameCount, rowCount, ColumnNameList, QueryBuffer,
// ColumnTypeTable.
Ending ResolveColumns(RunStorage& s, const char* tableName, const char* columnSpec,
                      client::ODatabase& database, client::ODynaset& dynaset,
                      client::OValue& value);

}  // namespace rowfeed
