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

// The value of an integer literal (digits, a sign perhaps before them) when it fits 64 bits.
bool FitsInt64(const char* v, int n, long long* value) {
  const bool negative = n > 0 && v[0] == '-';
  const int digitsStart = n > 0 && IsSign(v[0]) ? 1 : 0;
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

NumericClass ClassifyNumeric(const char* v, int n, long long* integer) {
  const NumericLiteral literal = ReadNumericLiteral(v, n);
  if (literal == NumericLiteral::None) return NumericClass::None;
  return literal == NumericLiteral::Integer && FitsInt64(v, n, integer) ? NumericClass::Integer
                                                                        : NumericClass::Number;
}

}  // namespace rowfeed::client
