// Composing the INSERT statement of one record into StatementBuffer.
#pragma once

#include "base/encoding.h"
#include "base/limits.h"
#include "csv/record_reader.h"
#include "db/client/client.h"
#include "db/column_plan.h"
#include "load/date_forms.h"

namespace rowfeed {

enum class ValueForm : unsigned char {
  Character,      // always between apostrophes
  Date,           // inside to_date(...); NULL when empty
  Numeric,        // NULL when empty, bare when a numeric literal, else between apostrophes
  Other,          // NULL when empty, else between apostrophes: a bare number is no boolean,
                  // time or jsonb, while a quoted literal converts to any type
  Timestamp,      // as Other, an ISO 8601 'T' or an era date read as load/date_forms.h says
  TimestampZone,  //   (a type that keeps the zone: an ISO value goes as written)
};

// Everything of a statement that is the same for every record of the run.
struct InsertPlan {
  char* StatementBuffer;  // the owner's, StatementBufferSize bytes: where each statement is built
  ValueForm form[MaxColumns];  // of each value
  int field[MaxColumns];       // the record's field of each value: '-' fields have none
  int valueCount;
  int headLength;  // "insert into T(...) values(" at the start of StatementBuffer
  bool headFits;
  client::LineBreakForm lineBreaks;
  const char* typeName[MaxColumns];  // the dictionary's, for a refusal's reason
  const char* dateMask;              // --date-format: DATE values not otherwise read; or nullptr
  Encoding encoding;                 // the file's: era names are read in it
};

// Why a record's statement was not built: a value refused, in the console's encoding.
struct ValueRefusal {
  char reason[DateReasonSize];
};

ValueForm FormOfType(const char* dataType);

// The dictionary row of the column of value `slot`; rowCount or past it when it has none.
int RowOfSlot(const ColumnPlan& c, int slot);

// Builds the statement head into `statementBuffer` (StatementBufferSize bytes, which the plan
// keeps) and the form of every value. Every slot below the CSV column count has its dictionary
// row (checked when the columns were resolved): `columnCount`, the fields of a record.
// `lineBreaks`: the engine's (ODatabase::LineBreaks), so that each statement is one line.
// `dateMask`: the mask of --date-format (checked by ReadDateMask), or nullptr.
void PrepareInsert(int columnCount, const ColumnPlan& columns, const char* tableName,
                   char* statementBuffer, InsertPlan& plan,
                   client::LineBreakForm lineBreaks = client::LineBreakForm::Concatenated,
                   const char* dateMask = nullptr);

// The current record's statement; 0, -1 when it would not fit StatementBuffer, or -2 when a
// date value is refused (`refusal`, when given, says why).
// *length is the statement's length; `row`, when given, the statement's values, decided as the
// text writes them, their bytes in the record's fields (valid while the record is), or, for a
// date value read into another form, in the statement's text.
// The record in hand is the reader's; writes the plan's StatementBuffer after the head.
int BuildInsert(const RecordReader& reader, const InsertPlan& plan, int* length,
                client::Row* row = nullptr, ValueRefusal* refusal = nullptr);

}  // namespace rowfeed
