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

// "(A,B,...)": the columns of the first n slots, whose rows are rowOf; none for a '-'.
void PutColumnList(TextWriter& w, const ColumnPlan& c, const int* rowOf, int n) {
  w.Put("(");
  bool first = true;
  for (int i = 0; i < n; ++i) {
    if (IsLeftOut(c.ColumnNameList[i])) continue;
    if (!first) w.Put(",");
    first = false;
    const ColumnTypeRow* row = rowOf[i] < c.rowCount ? &c.ColumnTypeTable[rowOf[i]] : nullptr;
    if (row != nullptr && row->quoted) {
      // The real name, exact: a quoted name, or one the engine's folding would not reach.
      w.PutQuotedName(row->realName);
    } else {
      w.Put(c.ColumnNameList[i]);
    }
  }
  w.Put(")");
}

}  // namespace

ValueForm FormOfType(const char* dataType) {
  for (const char* type : CharacterTypes) {
    if (strcmp(dataType, type) == 0) return ValueForm::Character;
  }
  if (strcmp(dataType, "DATE") == 0) return ValueForm::Date;
  if (strncmp(dataType, "TIMESTAMP", 9) == 0) {
    if (strstr(dataType, "TIME ZONE") != nullptr) return ValueForm::TimestampZone;
    if (dataType[9] == '\0' || dataType[9] == '(') return ValueForm::Timestamp;
  }
  for (const char* type : NumericTypes) {
    if (strcmp(dataType, type) == 0) return ValueForm::Numeric;
  }
  return ValueForm::Other;
}

int RowOfSlot(const ColumnPlan& c, int slot) {
  if (c.allColumns) return slot;
  if (c.columnRow[slot] > 0) return c.columnRow[slot] - 1;  // as the column resolution found it
  int row = 0;
  for (; row < c.rowCount; ++row) {
    if (strcmp(c.ColumnTypeTable[row].name, c.ColumnNameList[slot]) == 0) break;
  }
  return row;
}

void PrepareInsert(int columnCount, const ColumnPlan& columns, const char* tableName,
                   char* statementBuffer, InsertPlan& plan, client::LineBreakForm lineBreaks,
                   const char* dateMask) {
  plan.StatementBuffer = statementBuffer;
  plan.lineBreaks = lineBreaks;
  plan.dateMask = dateMask;
  plan.encoding = FileEncoding();
  const int n = columnCount;
  int rowOf[MaxColumns];
  plan.valueCount = 0;
  for (int slot = 0; slot < n; ++slot) {
    const int row = RowOfSlot(columns, slot);
    rowOf[slot] = row;
    if (!columns.allColumns && IsLeftOut(columns.ColumnNameList[slot])) continue;
    const int v = plan.valueCount++;
    plan.field[v] = slot;
    plan.form[v] = row < columns.rowCount ? FormOfType(columns.ColumnTypeTable[row].dataType)
                                          : ValueForm::Other;
    plan.typeName[v] = row < columns.rowCount ? columns.ColumnTypeTable[row].dataType : "";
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

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

// Whether the value holds a CR or LF: a word at a time, its bytes looked at one by one only
// in a word that holds a byte below 0x0E.
bool HasLineBreak(const char* value, int len) {
  constexpr unsigned long long Ones = 0x0101010101010101ULL;
  int i = 0;
  for (; i + 8 <= len; i += 8) {
    unsigned long long word;
    memcpy(&word, value + i, 8);
    if (((word - Ones * 0x0E) & ~word & Ones * 0x80) == 0) continue;
    for (int k = i; k < i + 8; ++k) {
      if (IsLineBreak(value[k])) return true;
    }
  }
  for (; i < len; ++i) {
    if (IsLineBreak(value[i])) return true;
  }
  return false;
}

// SQLite: the value's runs between apostrophes, each run of CR and LF a char(...) between them.
void PutConcatenated(TextWriter& w, const char* value, int len) {
  w.Put("'", 1);
  int from = 0;
  int i = 0;
  while (i < len) {
    if (!IsLineBreak(value[i])) {
      ++i;
      continue;
    }
    w.PutDoubled(value + from, i - from);
    w.Put("'||char(", 8);
    for (const int first = i; i < len && IsLineBreak(value[i]); ++i) {
      if (i > first) w.Put(",", 1);
      w.Put(value[i] == '\n' ? "10" : "13", 2);
    }
    w.Put(")||'", 4);
    from = i;
  }
  w.PutDoubled(value + from, len - from);
  w.Put("'", 1);
}

// PostgreSQL: one literal with Unicode escapes; '!' escapes, so a '!' of the value is doubled.
void PutEscaped(TextWriter& w, const char* value, int len) {
  w.Put("U&'", 3);
  int from = 0;
  for (int i = 0; i < len; ++i) {
    const char c = value[i];
    if (!IsLineBreak(c) && c != '!') continue;
    w.PutDoubled(value + from, i - from);
    w.Put(c == '\n' ? "!000A" : c == '\r' ? "!000D" : "!!", c == '!' ? 2 : 5);
    from = i + 1;
  }
  w.PutDoubled(value + from, len - from);
  w.Put("' UESCAPE '!'");
}

// What is known of a value's bytes before they are looked at (RecordReader's flags).
enum ValueFacts : unsigned char { NothingKnown = 0, NoLineBreak = 1, NoApostrophe = 2 };

// Writes the token of one value (`len` bytes at `value`) in the form `form`, and fills `v`.
// A date value calls to_date with `mask` (FileMask: `maskText`).
void PutValue(TextWriter& w, ValueForm form, client::LineBreakForm lineBreaks, const char* value,
              int len, unsigned known, client::RowValue& v,
              client::DateMask mask = client::DateMask::YearToSecond,
              const char* maskText = nullptr) {
  using client::RowValue;
  v.text = value;
  v.textLength = len;
  v.integer = 0;
  auto quoted = [&](RowValue::Kind kind) {
    v.kind = kind;
    v.offset = w.used;
    if ((known & NoLineBreak) != 0 || !HasLineBreak(value, len)) {
      w.Put("'", 1);
      if ((known & NoApostrophe) != 0) {
        w.Put(value, len);
      } else {
        w.PutDoubled(value, len);
      }
      w.Put("'", 1);
    } else if (lineBreaks == client::LineBreakForm::Concatenated) {
      PutConcatenated(w, value, len);
    } else {
      PutEscaped(w, value, len);
    }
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
    v.mask = mask;
    w.Put(client::DateCall, sizeof client::DateCall - 1);
    quoted(RowValue::Date);
    w.Put(",", 1);
    if (mask == client::DateMask::FileMask) {
      w.Put("'", 1);
      w.Put(maskText);
      w.Put("'", 1);
    } else {
      w.Put(client::DateMaskText(mask));
    }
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

DateColumn DateColumnOf(ValueForm form) {
  return form == ValueForm::Date        ? DateColumn::Date
         : form == ValueForm::Timestamp ? DateColumn::Timestamp
                                        : DateColumn::TimestampZone;
}

bool IsDateForm(ValueForm form) {
  return form == ValueForm::Date || form == ValueForm::Timestamp ||
         form == ValueForm::TimestampZone;
}

// A value of a date or timestamp column: read into the engine's form where the file writes
// another (load/date_forms.h), else with the run's mask for a DATE. false when refused.
// Value `i` of the plan; the reason names its field in the file.
bool PutDateValue(TextWriter& w, const InsertPlan& plan, int i, const char* value, int len,
                  unsigned known, client::RowValue& v, char* reason, int reasonSize) {
  const ValueForm form = plan.form[i];
  ConvertedDate converted;
  const DateReading reading =
      len == 0 ? DateReading::AsWritten
               : ReadDateForm(value, len, DateColumnOf(form), plan.encoding, plan.field[i] + 1,
                              plan.typeName[i], &converted, reason, reasonSize);
  if (reading == DateReading::Refused) return false;
  if (reading == DateReading::Converted) {
    PutValue(w, form, plan.lineBreaks, converted.text, converted.length, NothingKnown, v);
    // The token is the converted text between its quotes: its bytes are the statement's.
    if (w.fits) v.text = w.out + v.offset + 1;
    return true;
  }
  const bool fileMask = form == ValueForm::Date && plan.dateMask != nullptr;
  PutValue(w, form == ValueForm::Date ? form : ValueForm::Other, plan.lineBreaks, value, len, known,
           v, fileMask ? client::DateMask::FileMask : client::DateMask::YearToSecond,
           plan.dateMask);
  return true;
}

}  // namespace

int BuildInsert(const RecordReader& reader, const InsertPlan& plan, int* length, client::Row* row,
                ValueRefusal* refusal) {
  if (!plan.headFits) return -1;
  char scratch[DateReasonSize];
  char* reason = refusal != nullptr ? refusal->reason : scratch;
  TextWriter w{plan.StatementBuffer, MaxStatementBytes, plan.headLength, true};
  const int n = plan.valueCount;
  const bool quoting = reader.settings.csvQuoting;
  const unsigned known = (reader.noLineBreaks ? NoLineBreak : NothingKnown) |
                         (reader.noApostrophes ? NoApostrophe : NothingKnown);
  client::Row unused;
  client::Row& out = row != nullptr ? *row : unused;
  for (int v = 0; v < n; ++v) {
    const int m = plan.field[v];
    const char* value = reader.FieldSlots[m];
    int len = reader.fieldLength[m];
    // Without --csv the line feed stays with the last field; with it, one is data.
    if (!quoting && len > 0 && value[len - 1] == '\n') --len;
    if (!IsDateForm(plan.form[v])) {
      PutValue(w, plan.form[v], plan.lineBreaks, value, len, known, out.value[v]);
    } else if (!PutDateValue(w, plan, v, value, len, known, out.value[v], reason, DateReasonSize)) {
      plan.StatementBuffer[plan.headLength] = '\0';
      return -2;
    }
    w.Put(v == n - 1 ? ")" : ",", 1);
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
