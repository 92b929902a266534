#include "db/client/numeric_literal.h"

namespace rowfeed::client {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsSign(char c) { return c == '+' || c == '-'; }

// Past the digits from `i`.
int SkipDigits(const char* v, int n, int i) {
  while (i < n && IsDigit(v[i])) ++i;
  return i;
}

}  // namespace

NumericLiteral ReadNumericLiteral(const char* v, int n) {
  int i = n > 0 && IsSign(v[0]) ? 1 : 0;
  const int integerStart = i;
  i = SkipDigits(v, n, i);
  int digits = i - integerStart;
  bool point = false;
  if (i < n && v[i] == '.') {
    point = true;
    const int fractionStart = i + 1;
    i = SkipDigits(v, n, fractionStart);
    digits += i - fractionStart;
  }
  if (digits == 0) return NumericLiteral::None;
  if (i == n) return point ? NumericLiteral::Decimal : NumericLiteral::Integer;
  if (v[i] != 'e' && v[i] != 'E') return NumericLiteral::None;
  ++i;
  if (i < n && IsSign(v[i])) ++i;
  const int exponentStart = i;
  i = SkipDigits(v, n, i);
  return i > exponentStart && i == n ? NumericLiteral::Exponent : NumericLiteral::None;
}

}  // namespace rowfeed::client
