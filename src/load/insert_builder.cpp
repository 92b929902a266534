#include "load/insert_builder.h"

#include <string.h>

#include "base/text.h"
#include "db/client/numeric_literal.h"

namespace rowfeed {

namespace {

const char* const CharacterTypes[] = {"VARCHAR2", "CHAR",  "NCHAR", "NVARCHAR2",
                                      "CLOB",     "NCLOB", "LONG"};

// The numeric names the dictionary views show, and those of the classic dictionary.
const char* const NumericTypes[] = {"NUMBER",       "FLOAT",        "INTEGER", "SMALLINT",
                                    "DECIMAL",      "NUMERIC",      "REAL",    "DOUBLE PRECISION",
                                    "BINARY_FLOAT", "BINARY_DOUBLE"};

// The dictionary row of a slot; rowCount or past it when it has none.
int RowOfSlot(const ColumnPlan& c, int slot) {
  if (c.allColumns) return slot;
  if (c.columnRow[slot] > 0) return c.columnRow[slot] - 1;  // as the column resolution found it
  int row = 0;
  for (; row < c.rowCount; ++row) {
    if (strcmp(c.ColumnTypeTable[row].name, c.ColumnNameList[slot]) == 0) break;
  }
  return row;
}

// "(A,B,...)": the columns of the first n slots, whose rows are rowOf.
void PutColumnList(TextWriter& w, const ColumnPlan& c, const int* rowOf, int n) {
  w.Put("(");
  for (int i = 0; i < n; ++i) {
    const ColumnTypeRow* row = rowOf[i] < c.rowCount ? &c.ColumnTypeTable[rowOf[i]] : nullptr;
    if (row != nullptr && row->quoted) {
      // The real name, exact: a quoted name, or one the engine's folding would not reach.
      w.PutQuotedName(row->realName);
    } else {
      w.Put(c.ColumnNameList[i]);
    }
    if (i < n - 1) w.Put(",");
  }
  w.Put(")");
}

}  // namespace

ValueForm FormOfType(const char* dataType) {
  for (const char* type : CharacterTypes) {
    if (strcmp(dataType, type) == 0) return ValueForm::Character;
  }
  if (strcmp(dataType, "DATE") == 0) return ValueForm::Date;
  for (const char* type : NumericTypes) {
    if (strcmp(dataType, type) == 0) return ValueForm::Numeric;
  }
  return ValueForm::Other;
}

void PrepareInsert(int columnCount, const ColumnPlan& columns, const char* tableName,
                   char* statementBuffer, InsertPlan& plan) {
  plan.StatementBuffer = statementBuffer;
  const int n = columnCount;
  int rowOf[MaxColumns];
  for (int slot = 0; slot < n; ++slot) {
    const int row = RowOfSlot(columns, slot);
    rowOf[slot] = row;
    plan.form[slot] = row < columns.rowCount ? FormOfType(columns.ColumnTypeTable[row].dataType)
                                             : ValueForm::Other;
  }

  TextWriter w{plan.StatementBuffer, MaxStatementBytes, 0, true};
  w.Put("insert into ");
  w.Put(tableName);
  if (!columns.allColumns) PutColumnList(w, columns, rowOf, n);
  w.Put(" values(");
  plan.headFits = w.fits;
  plan.headLength = w.fits ? w.used : 0;
  plan.StatementBuffer[plan.headLength] = '\0';
}

namespace {

// Writes the token of one value (`len` bytes at `value`) in the form `form`, and fills `v`.
void PutValue(TextWriter& w, ValueForm form, const char* value, int len, client::RowValue& v) {
  using client::RowValue;
  v.text = value;
  v.textLength = len;
  v.integer = 0;
  auto quoted = [&](RowValue::Kind kind) {
    v.kind = kind;
    v.offset = w.used;
    w.Put("'", 1);
    w.PutDoubled(value, len);
    w.Put("'", 1);
    v.length = w.used - v.offset;
  };
  if (form == ValueForm::Character) return quoted(RowValue::Text);
  if (len == 0) {
    v.kind = RowValue::Null;
    v.offset = w.used;
    v.length = 4;
    w.Put("NULL", 4);
    return;
  }
  if (form == ValueForm::Date) {
    v.mask = client::DateMask::YearToSecond;
    w.Put(client::DateCall, sizeof client::DateCall - 1);
    quoted(RowValue::Date);
    w.Put(",", 1);
    w.Put(client::DateMaskText(v.mask));
    w.Put(")", 1);
    return;
  }
  const client::NumericClass number = form == ValueForm::Numeric
                                          ? client::ClassifyNumeric(value, len, &v.integer)
                                          : client::NumericClass::None;
  if (number == client::NumericClass::None) return quoted(RowValue::Text);
  v.kind = number == client::NumericClass::Integer ? RowValue::Integer : RowValue::Number;
  v.offset = w.used;
  v.length = len;
  w.Put(value, len);
}

}  // namespace

int BuildInsert(const RecordReader& reader, const InsertPlan& plan, int* length, client::Row* row) {
  if (!plan.headFits) return -1;
  TextWriter w{plan.StatementBuffer, MaxStatementBytes, plan.headLength, true};
  const int n = reader.shape.csvColumnCount;
  const bool quoting = reader.settings.csvQuoting;
  client::Row unused;
  client::Row& out = row != nullptr ? *row : unused;
  for (int m = 0; m < n; ++m) {
    const char* value = reader.FieldSlots[m];
    int len = reader.fieldLength[m];
    // Without --csv the line feed stays with the last field; with it, one is data.
    if (!quoting && len > 0 && value[len - 1] == '\n') --len;
    PutValue(w, plan.form[m], value, len, out.value[m]);
    w.Put(m == n - 1 ? ")" : ",", 1);
  }
  if (!w.fits) {
    plan.StatementBuffer[plan.headLength] = '\0';
    return -1;
  }
  out.count = n;
  plan.StatementBuffer[w.used] = '\0';
  *length = w.used;
  return 0;
}

}  // namespace rowfeed
