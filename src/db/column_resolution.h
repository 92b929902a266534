// Turning the column specification into the columns to fill and their data types.
#pragma once

#include "base/encoding.h"
#include "base/ending.h"
#include "base/limits.h"
#include "base/text.h"
#include "db/client/client.h"
#include "db/column_plan.h"
#include "db/typed_names.h"

namespace rowfeed {

// With --header: the header's fields in the file's encoding, as the reader split them.
struct FileHeader {
  const char (*names)[FieldSlotSize];
  const int* lengths;
  int count;
  long long line;  // its file line
};

// The fixed start of the dictionary query for this table name: the view of the user's tables,
// or for SCHEMA.TABLE the view of every schema's tables (its owner column the schema). Besides
// each column's name and type it asks for the real names behind them: the column's, the
// table's (and the schema's).
const char* DictionaryQueryPrefix(const char* tableName, Encoding encoding);

// 1 for exactly "all" or "ALL", else 0.
int IsAllColumns(const char* columnSpec);

enum class SplitResult { Ok, TooManyNames, NameTooLong };

// Splits at every comma outside double quotes into ColumnNameList, each plain name
// upper-cased (ASCII letters), each quoted one as typed; *nameCount gets the number of names.
// *badName is the offending name's start when a name is too long.
SplitResult SplitColumnSpec(const char* columnSpec, char names[][ColumnNameSize], int* nameCount,
                            const char** badName);

// Appends the rest of the dictionary query to the fixed prefix already in `query`
// (DictionaryQueryPrefix's); for SCHEMA.TABLE first "owner = upper('SCHEMA') and ". A plain
// name is compared upper-cased by the engine with the shown names, a quoted one exactly with
// the real names (real_owner, real_table_name, real_column_name). Names go in only as
// literals, their apostrophes doubled.
// 0, or -1 when the text would not fit the buffer.
int BuildDictionaryQuery(int allColumns, char* query, const char* tableName, int nameCount,
                         const char names[][ColumnNameSize]);

// The whole phase: split, query, read the rows, check them. Prints its own messages (the
// query echo, the mismatch lines, the refusals) and leaves the error line and the close to the
// run. Continue: the columns are resolved and the result set is closed.
// A plain name that matches two real names is refused with both named (tables with their
// schemas where the engine tells them). Where the engine tells where a plain table name leads
// (user_tab_columns's further columns, db/table_origin.h), another role's table is refused,
// and one that another role could later hide behind a table earlier in the path is read again
// by its schema, which the INSERT then names. TableInsertName gets the table as the INSERT
// names it: as typed, or, for a plain part that the engine's folding of an unquoted name would
// not take to its real name, that real name quoted, after that schema when there is one;
// likewise each column (ColumnTypeTable's quoted, columnRow). csvColumnCount: the fields of
// every record. A '-' names a field that is not loaded (not a list of only '-').
// With `header`: a list's names must be the header's, in its order (a plain name compared
// with the header's name folded, a quoted one exactly), else the file is refused showing
// both; with "all" the header's names are the list, as if typed.
// Writes every field of `plan`.
Ending ResolveColumns(ColumnPlan& plan, int csvColumnCount, const char* tableName,
                      const char* columnSpec, client::ODatabase& database,
                      client::ODynaset& dynaset, client::OValue& value,
                      const FileHeader* header = nullptr);

}  // namespace rowfeed
