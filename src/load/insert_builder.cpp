#include "load/insert_builder.h"

#include <string.h>

#include "base/text.h"

namespace rowfeed {

namespace {

const char DateOpen[] = "to_date(";
const char DateClose[] = ",'YYYY/MM/DD HH24:MI:SS')";

const char* const CharacterTypes[] = {"VARCHAR2", "CHAR",  "NCHAR", "NVARCHAR2",
                                      "CLOB",     "NCLOB", "LONG"};

// The numeric names the dictionary views show, and those of the classic dictionary.
const char* const NumericTypes[] = {"NUMBER",       "FLOAT",        "INTEGER", "SMALLINT",
                                    "DECIMAL",      "NUMERIC",      "REAL",    "DOUBLE PRECISION",
                                    "BINARY_FLOAT", "BINARY_DOUBLE"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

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

bool IsNumericLiteral(const char* v, int n) {
  int i = 0;
  if (i < n && (v[i] == '+' || v[i] == '-')) ++i;
  int digits = 0;
  bool stop = false;
  for (; i < n; ++i) {
    if (IsDigit(v[i])) {
      ++digits;
    } else if (v[i] == '.' && !stop) {
      stop = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (i == n) return true;
  if (v[i] != 'e' && v[i] != 'E') return false;
  ++i;
  if (i < n && (v[i] == '+' || v[i] == '-')) ++i;
  int exponentDigits = 0;
  for (; i < n && IsDigit(v[i]); ++i) ++exponentDigits;
  return exponentDigits > 0 && i == n;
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

int BuildInsert(const RecordReader& reader, const InsertPlan& plan, int* length,
                client::StatementValues* values) {
  if (!plan.headFits) return -1;
  TextWriter w{plan.StatementBuffer, MaxStatementBytes, plan.headLength, true};
  const int n = reader.shape.csvColumnCount;
  const bool quoting = reader.settings.csvQuoting;
  client::StatementValues unused;
  client::StatementValues& spans = values != nullptr ? *values : unused;
  for (int m = 0; m < n; ++m) {
    const char* value = reader.FieldSlots[m];
    int len = reader.fieldLength[m];
    // Without --csv the line feed stays with the last field; with it, one is data.
    if (!quoting && len > 0 && value[len - 1] == '\n') --len;
    client::ValueSpan& span = spans.span[m];
    switch (plan.form[m]) {
      case ValueForm::Character:
        span = {w.used, 0, client::ValueToken::Quoted};
        w.Put("'", 1);
        w.PutDoubled(value, len);
        w.Put("'", 1);
        break;
      case ValueForm::Date:
        if (len == 0) {
          span = {w.used, 4, client::ValueToken::Null};
          w.Put("NULL", 4);
        } else {
          w.Put(DateOpen, sizeof DateOpen - 1);
          span = {w.used, 0, client::ValueToken::Quoted};
          w.Put("'", 1);
          w.PutDoubled(value, len);
          w.Put("'", 1);
          span.length = w.used - span.offset;
          w.Put(DateClose, sizeof DateClose - 1);
        }
        break;
      case ValueForm::Numeric:
      case ValueForm::Other:
        if (len == 0) {
          span = {w.used, 4, client::ValueToken::Null};
          w.Put("NULL", 4);
        } else if (plan.form[m] == ValueForm::Numeric && IsNumericLiteral(value, len)) {
          span = {w.used, len, client::ValueToken::Bare};
          w.Put(value, len);
        } else {
          span = {w.used, 0, client::ValueToken::Quoted};
          w.Put("'", 1);
          w.PutDoubled(value, len);
          w.Put("'", 1);
        }
        break;
    }
    if (span.token == client::ValueToken::Quoted && plan.form[m] != ValueForm::Date) {
      span.length = w.used - span.offset;
    }
    w.Put(m == n - 1 ? ")" : ",", 1);
  }
  if (!w.fits) {
    plan.StatementBuffer[plan.headLength] = '\0';
    return -1;
  }
  spans.count = n;
  plan.StatementBuffer[w.used] = '\0';
  *length = w.used;
  return 0;
}

}  // namespace rowfeed
