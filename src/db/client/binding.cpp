#include "db/client/binding.h"

#include <string.h>

#include "db/client/numeric_literal.h"

namespace rowfeed::client {

namespace {

// The value of an integer literal (digits, a sign perhaps before them) when it fits 64 bits.
bool FitsInt64(const char* v, int n, long long* value) {
  const bool negative = n > 0 && v[0] == '-';
  const int digitsStart = n > 0 && (v[0] == '+' || v[0] == '-') ? 1 : 0;
  const unsigned long long limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
  unsigned long long magnitude = 0;
  for (int k = digitsStart; k < n; ++k) {
    const unsigned digit = static_cast<unsigned>(v[k] - '0');
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  *value = negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
  return true;
}

// A bare literal as the engines read it: Integer with its value when it is digits alone (a
// sign before them) and fits 64 bits, as SQLite and PostgreSQL type such a literal; Number for
// any other numeric literal; false for a text that is no numeric literal.
bool TakeBare(const char* token, int n, BoundValue* v) {
  const NumericLiteral literal = ReadNumericLiteral(token, n);
  if (literal == NumericLiteral::None) return false;
  v->kind = literal == NumericLiteral::Integer && FitsInt64(token, n, &v->integer)
                ? BoundValue::Integer
                : BoundValue::Number;
  return true;
}

// '...' with every apostrophe of the value doubled: the value, in place when it has none,
// else copied with each apostrophe once to `unescaped` (`*kept` bytes of it in use).
bool TakeQuoted(const char* token, int n, char* unescaped, int* kept, BoundValue* v) {
  if (n < 2 || token[0] != '\'' || token[n - 1] != '\'') return false;
  const char* inner = token + 1;
  const int innerLength = n - 2;
  v->kind = BoundValue::Text;
  v->text = inner;
  v->textLength = innerLength;
  if (memchr(inner, '\'', static_cast<size_t>(innerLength)) == nullptr) return true;
  char* out = unescaped + *kept;
  int m = 0;
  for (int k = 0; k < innerLength; ++k) {
    out[m++] = inner[k];
    if (inner[k] != '\'') continue;
    if (k + 1 >= innerLength || inner[k + 1] != '\'') return false;
    ++k;
  }
  v->text = out;
  v->textLength = m;
  *kept += m;
  return true;
}

bool TakeValue(const char* token, const ValueSpan& span, char* unescaped, int* kept,
               BoundValue* v) {
  switch (span.token) {
    case ValueToken::Null:
      if (span.length != 4 || memcmp(token, "NULL", 4) != 0) return false;
      v->kind = BoundValue::Null;
      return true;
    case ValueToken::Bare:
      return TakeBare(token, span.length, v);
    case ValueToken::Quoted:
      return TakeQuoted(token, span.length, unescaped, kept, v);
  }
  return false;
}

}  // namespace

bool TakeValues(const char* text, int length, const StatementValues& values, BoundStatement* out,
                char* unescaped) {
  if (values.count < 0 || values.count > MaxColumns) return false;
  out->sql = text;
  out->length = length;
  out->count = values.count;
  int end = 0;   // of the token before
  int kept = 0;  // bytes of `unescaped` in use
  for (int i = 0; i < values.count; ++i) {
    const ValueSpan& span = values.span[i];
    if (span.offset < end || span.length < 0 || span.offset + span.length > length) return false;
    const char* token = text + span.offset;
    BoundValue& v = out->value[i];
    v.offset = span.offset;
    v.length = span.length;
    v.text = token;
    v.textLength = span.length;
    v.integer = 0;
    if (!TakeValue(token, span, unescaped, &kept, &v)) return false;
    end = span.offset + span.length;
  }
  return true;
}

}  // namespace rowfeed::client
