#include "db/client/postgres_copy.h"

#include <stdio.h>
#include <string.h>

#include "db/client/date_text.h"
#include "db/client/numeric_literal.h"

namespace rowfeed::client::pg {

namespace {

constexpr char InsertInto[] = "insert into ";
constexpr char Values[] = " values(";

constexpr size_t Len(const char* s) { return __builtin_strlen(s); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 when a byte is not a digit, which the range checks in IsoDate then reject along with
// values that are too small.
int Digits(const char* p, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) {
    if (!IsDigit(p[i])) return -1;
    v = v * 10 + (p[i] - '0');
  }
  return v;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsDateSeparator(char c) { return c == '/' || c == '-' || c == '.'; }

// A date as to_date reads it with the program's mask, in the spellings where its value cannot
// be in doubt: YYYY/MM/DD, or YYYY/MM/DD HH:MI:SS, '-' or '.' for '/' (a separator of the mask
// matches any), every field in range. Anything looser (one-digit fields, other separators,
// trailing text) is left to to_date itself.
bool IsoDate(const char* v, int n, char out[10]) {
  if (n != 10 && n != 19) return false;
  if (!IsDateSeparator(v[4]) || !IsDateSeparator(v[7])) return false;
  const int year = Digits(v, 4);
  const int month = Digits(v + 5, 2);
  const int day = Digits(v + 8, 2);
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000/02/29 passes because 2000 divides by 400, while 1900/02/29 is refused.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > days[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  if (n == 19) {
    if (v[10] != ' ' || v[13] != ':' || v[16] != ':') return false;
    const int hour = Digits(v + 11, 2);
    const int minute = Digits(v + 14, 2);
    const int second = Digits(v + 17, 2);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
      return false;
    }
  }
  // A valid time is checked but dropped, since the target is a date column: 2024/02/29 13:05:00
  // gives 2024-02-29.
  memcpy(out, v, 10);
  out[4] = out[7] = '-';
  return true;
}

// Digits with a sign perhaps and a point perhaps: what numeric's input reads as the literal's
// lexer does. An exponent is not: numeric(p,s) refuses 058E-475823 as a literal, COPY stores 0.
bool IsPlainDecimal(const char* v, int n) {
  const NumericLiteral literal = ReadNumericLiteral(v, n);
  return literal == NumericLiteral::Integer || literal == NumericLiteral::Decimal;
}

// Escapes the bytes that COPY text format gives a meaning, copying the runs between them whole. A
// text value \N comes out as \\N and so is not taken for a null.
void AppendEscaped(const char* v, int n, std::string* out) {
  int from = 0;
  for (int i = 0; i < n; ++i) {
    const char c = v[i];
    const char* escape = c == '\\'   ? "\\\\"
                         : c == '\n' ? "\\n"
                         : c == '\r' ? "\\r"
                         : c == '\t' ? "\\t"
                                     : nullptr;
    if (escape == nullptr) continue;
    out->append(v + from, static_cast<size_t>(i - from));
    out->append(escape, 2);
    from = i + 1;
  }
  out->append(v + from, static_cast<size_t>(n - from));
}

bool IsIntegerOrNumeric(CopyColumn c) {
  return c == CopyColumn::Integer || c == CopyColumn::Numeric || c == CopyColumn::ScaledNumeric;
}

bool IsNumeric(CopyColumn c) { return c == CopyColumn::Numeric || c == CopyColumn::ScaledNumeric; }

// A value of the run's own mask, which stands after its token as ,'MASK'): in the spelling
// where it cannot be in doubt, every field at its full width, one character between them where
// the mask has a separator, a date that exists (ReadDateValue, as SQLite's to_date reads it).
bool MaskedDate(const BoundStatement& b, const BoundValue& v, char out[11]) {
  const char* mask = b.sql + v.offset + v.length;
  const char* end = b.sql + b.length;
  if (end - mask < 3 || mask[0] != ',' || mask[1] != '\'') return false;
  mask += 2;
  const auto* close = static_cast<const char*>(memchr(mask, '\'', static_cast<size_t>(end - mask)));
  DateMaskItems items;
  if (close == nullptr || !ReadDateMask(mask, static_cast<int>(close - mask), &items)) return false;
  int at = 0;
  for (int i = 0; i < items.count; ++i) {
    const DateMaskItems::Item item = items.item[i];
    const int width = item == DateMaskItems::Separator ? 1 : item == DateMaskItems::Year ? 4 : 2;
    if (at + width > v.textLength) return false;
    for (int k = at; k < at + width; ++k) {
      const char c = v.text[k];
      const bool digit = IsDigit(c);
      if (item == DateMaskItems::Separator ? digit || IsAsciiLetter(c) || c == '\t' : !digit) {
        return false;
      }
    }
    at += width;
  }
  if (at != v.textLength) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(v.text);
  DateTime t;
  if (ReadDateValue(items, p, p + v.textLength, &t) != DateCheck::Valid) return false;
  snprintf(out, 11, "%04d-%02d-%02d", t.year, t.month, t.day);
  return true;
}

// A date value: its ISO date, when COPY reads it as to_date with its mask would.
bool AppendDate(const BoundStatement& b, const BoundValue& v, CopyColumn column, std::string* out) {
  char iso[11];
  const bool same = column == CopyColumn::Date &&
                    (v.mask == DateMask::YearToSecond ? IsoDate(v.text, v.textLength, iso)
                                                      : MaskedDate(b, v, iso));
  out->append(iso, same ? 10 : 0);
  return same;
}

// Appends the COPY text of value `v` for a column of kind `column`; whether COPY reads it as
// the statement's literal.
bool AppendValue(const BoundStatement& b, const BoundValue& v, CopyColumn column,
                 std::string* out) {
  switch (v.kind) {
    case BoundValue::Null:
      out->append("\\N", 2);
      return true;
    case BoundValue::Date:
      return AppendDate(b, v, column, out);
    case BoundValue::Text:
      AppendEscaped(v.text, v.textLength, out);
      return column != CopyColumn::Modified &&
             (column != CopyColumn::ScaledNumeric || IsPlainDecimal(v.text, v.textLength));
    case BoundValue::Integer:
      out->append(v.text, static_cast<size_t>(v.textLength));
      return IsIntegerOrNumeric(column);
    case BoundValue::Number:
      out->append(v.text, static_cast<size_t>(v.textLength));
      return IsNumeric(column) && IsPlainDecimal(v.text, v.textLength);
  }
  return false;
}

}  // namespace

CopyColumn CopyColumnOf(Oid type, int modifier) {
  // varchar(n) and char(n): the cast to the length and the input with it agree.
  if (type == 1043 || type == 1042) return CopyColumn::Other;
  // A modifier of -1 means the type has none. This test must follow the varchar and char one, or
  // their lengths would make them Modified, a class for which AppendCopyRow accepts nothing but
  // nulls.
  if (modifier != -1) return type == 1700 ? CopyColumn::ScaledNumeric : CopyColumn::Modified;
  switch (type) {
    case 20:  // int8
    case 21:  // int2
    case 23:  // int4
      return CopyColumn::Integer;
    case 1700:
      return CopyColumn::Numeric;
    case 1082:
      return CopyColumn::Date;
    default:
      return CopyColumn::Other;
  }
}

bool ReadsItsModifier(Oid type, int modifier) {
  if (modifier == -1) return false;
  constexpr Oid Interval = 1186;
  constexpr Oid IntervalArray = 1187;
  constexpr Oid FirstNormalObjectId = 16384;
  // interval's modifier: the fields in its upper half, all of them (0x7FFF) when none is
  // named; its precision alone rounds alike either way.
  if (type == Interval || type == IntervalArray) {
    return ((static_cast<unsigned>(modifier) >> 16) & 0x7FFFu) != 0x7FFFu;
  }
  return type >= FirstNormalObjectId;
}

bool SplitInsertHead(const BoundStatement& b, std::string* head, std::string* table,
                     std::string* columns) {
  if (b.count < 1) return false;
  int end = b.value[0].offset;
  if (b.value[0].kind == BoundValue::Date) end -= static_cast<int>(Len(DateCall));
  if (end < 0) return false;
  const char* s = b.sql;
  const int n = end;
  const int from = static_cast<int>(Len(InsertInto));
  const int to = n - static_cast<int>(Len(Values));
  if (to <= from || memcmp(s, InsertInto, Len(InsertInto)) != 0 ||
      memcmp(s + to, Values, Len(Values)) != 0) {
    return false;
  }
  // The column list opens at the first parenthesis outside a quoted name.
  bool quoted = false;
  int open = -1;
  for (int i = from; i < to && open < 0; ++i) {
    if (s[i] == '"') quoted = !quoted;
    if (s[i] == '(' && !quoted) open = i;
  }
  head->assign(s, static_cast<size_t>(n));
  if (open < 0) {
    table->assign(s + from, static_cast<size_t>(to - from));
    columns->clear();
    return true;
  }
  if (s[to - 1] != ')' || open + 1 >= to - 1) return false;
  table->assign(s + from, static_cast<size_t>(open - from));
  columns->assign(s + open + 1, static_cast<size_t>(to - 1 - open - 1));
  return true;
}

int CopyRunRows(long long rows, long long bytes) {
  // Measured on the bench tables: a slot pinned costs ~2 ns for each slot pinned before it in
  // one COPY, a round trip ~50 us: one such trip weighs as much as 25000 slot pairs.
  constexpr long long TripCost = 25000;
  constexpr long long RunRows = 160;
  if (rows <= RunRows || bytes <= 0) return 0;
  long long slots = 65536 * rows / bytes;
  if (slots > 1000) slots = 1000;
  if (slots > rows) slots = rows;
  const long long runs = (rows + RunRows - 1) / RunRows;
  const long long runSlots = slots < RunRows ? slots : RunRows;
  const long long split = runs * runSlots * runSlots + (runs - 1) * TripCost;
  return split < slots * slots ? static_cast<int>(RunRows) : 0;
}

bool AppendCopyRow(const BoundStatement& b, const std::string& head, const CopyColumn* columns,
                   int count, std::string* out) {
  // The same head: the same table and columns, the values as the row has them.
  if (b.count != count || static_cast<int>(head.size()) > b.length ||
      memcmp(b.sql, head.data(), head.size()) != 0) {
    return false;
  }
  const size_t mark = out->size();
  for (int i = 0; i < b.count; ++i) {
    if (i > 0) out->push_back('\t');
    if (!AppendValue(b, b.value[i], columns[i], out)) {
      out->resize(mark);
      return false;
    }
  }
  out->push_back('\n');
  return true;
}

}  // namespace rowfeed::client::pg
