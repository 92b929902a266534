// The numeric literals of SQL, as both engines read them and the statements' builder writes
// them.
#pragma once

namespace rowfeed::client {

enum class NumericLiteral : unsigned char {
  None,      // no numeric literal (also "", a sign or a point alone)
  Integer,   // digits, a sign perhaps before them
  Decimal,   // the same with one point among or around the digits: 1.5, 1., .5
  Exponent,  // either, then e or E, a sign perhaps, and digits
};

// What the `n` bytes at `v` are, whole.
NumericLiteral ReadNumericLiteral(const char* v, int n);

// A bare literal as the engines type it: an integer literal that fits 64 bits is an integer
// (its value in `*integer`), as SQLite and PostgreSQL read one; any other numeric literal is a
// number; anything else is none.
enum class NumericClass : unsigned char { None, Integer, Number };
NumericClass ClassifyNumeric(const char* v, int n, long long* integer);

}  // namespace rowfeed::client
