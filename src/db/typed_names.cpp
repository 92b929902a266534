#include "db/typed_names.h"

#include <string.h>

#include "base/encoding.h"
#include "base/messages.h"
#include "base/text.h"
#include "db/column_resolution.h"

namespace rowfeed {

namespace {

bool IsIdentifierByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c >= 0x80;
}

unsigned char UpperByte(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 0x20) : c;
}

// One part of a table name: plain or quoted.
bool IsNamePart(const char* part, int n, Encoding encoding) {
  if (n <= 0) return false;
  if (StartsQuoted(part)) return IsQuotedName(part, n, encoding);
  char copy[TableNameBufferSize];
  // The copy supplies the terminator IsPlainName needs, since a schema part is followed by a dot;
  // a part that leaves no room for it is refused.
  if (n >= static_cast<int>(sizeof copy)) return false;
  memcpy(copy, part, static_cast<size_t>(n));
  copy[n] = '\0';
  return IsPlainName(copy, encoding);
}

}  // namespace

bool IsPlainName(const char* name, Encoding encoding) {
  const unsigned char first = static_cast<unsigned char>(name[0]);
  if (first == '\0' || (first >= '0' && first <= '9') || first == '$') return false;
  // Must precede the loop: a character cut short at the end would let the CharLength step jump
  // over the terminator.
  if (!IsValidText(encoding, name, static_cast<int>(strlen(name)), nullptr)) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != '\0';) {
    if (*p >= 0x80) {
      // A whole character, valid as checked above; a CP932 trail byte may look like ASCII
      // (表 is 0x95 0x5C) but converts with its lead byte.
      p += CharLength(encoding, *p);
      continue;
    }
    if (!IsIdentifierByte(*p)) return false;
    ++p;
  }
  return true;
}

bool IsQuotedName(const char* name, int n, Encoding encoding) {
  // Three bytes is the shortest form, two quotes around one byte, so an empty quoted name is
  // refused.
  if (n < 3 || name[0] != '"' || name[n - 1] != '"') return false;
  // No trail byte of CP932 or EUC-JP is 0x22: every '"' is one.
  for (int i = 1; i < n - 1; ++i) {
    if (name[i] == '\0') return false;
    if (name[i] == '"') {
      // An inner quote must be doubled: "a""b" passes, while "a"" fails because the second quote
      // of the pair would be the closing one.
      if (i + 1 >= n - 1 || name[i + 1] != '"') return false;
      ++i;
    }
  }
  return IsValidText(encoding, name + 1, n - 2, nullptr);
}

int UnquoteName(const char* name, int n, char* out, int size) {
  int used = 0;
  bool fits = true;
  ForEachUnquotedPiece(name, n, [&](const char* piece, int length) {
    // Using >= keeps a byte for the terminator. Once a piece fails, fits stays false, so a shorter
    // later piece cannot be appended after a gap.
    if (!fits || used + length >= size) {
      fits = false;
      return;
    }
    memcpy(out + used, piece, static_cast<size_t>(length));
    used += length;
  });
  if (!fits) return -1;
  out[used] = '\0';
  return used;
}

const char* NameEnd(const char* p) {
  bool quoted = false;
  for (; *p != '\0'; ++p) {
    // A doubled quote toggles twice and leaves the state unchanged, so "a"",b" is one name.
    if (*p == '"') quoted = !quoted;
    if (*p == ',' && !quoted) break;
  }
  return p;
}

const char* NthName(const char* list, int i, int* length) {
  const char* p = list;
  // For A,"B,C",D and i = 1 the result is "B,C" with length 5. An index past the last name gives
  // the terminator and length 0.
  for (int n = 0; n < i && *p != '\0'; ++n) {
    p = NameEnd(p);
    if (*p != '\0') ++p;
  }
  *length = static_cast<int>(NameEnd(p) - p);
  return p;
}

int SchemaLength(const char* tableName, Encoding encoding) {
  // A CP932 trail byte is never 0x2E or 0x22, so the dot and the quotes are characters of
  // their own.
  const char* dot = tableName;
  bool quoted = false;
  for (; *dot != '\0' && (*dot != '.' || quoted); ++dot) {
    if (*dot == '"') quoted = !quoted;
  }
  // A leading dot means no schema. In A.B.C the split falls at the first dot, and B.C then fails
  // as a plain part, so the result is 0.
  if (*dot == '\0' || dot == tableName) return 0;
  const int length = static_cast<int>(dot - tableName);
  return IsNamePart(tableName, length, encoding) &&
                 IsNamePart(dot + 1, static_cast<int>(strlen(dot + 1)), encoding)
             ? length
             : 0;
}

bool IsTableName(const char* tableName, Encoding encoding) {
  return IsNamePart(tableName, static_cast<int>(strlen(tableName)), encoding) ||
         SchemaLength(tableName, encoding) > 0;
}

bool EqualButAsciiCase(const char* a, const char* b, Encoding encoding) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (;;) {
    if (encoding == Encoding::Cp932 && CharLength(Encoding::Cp932, *x) == 2 && x[1] != '\0') {
      // The trail byte may look like a letter; it is part of the character.
      if (x[0] != y[0] || x[1] != y[1]) return false;
      x += 2;
      y += 2;
      continue;
    }
    if (UpperByte(*x) != UpperByte(*y)) return false;
    // The bytes just compared equal, so both names end here.
    if (*x == '\0') return true;
    ++x;
    ++y;
  }
}

bool HoldsNonAscii(const char* name) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != '\0'; ++p) {
    if (*p >= 0x80) return true;
  }
  return false;
}

Ending ConvertTypedNames(TypedNames& names, const char* tableName, const char* columnSpec,
                         const char** table, const char** columnSpecOut) {
  *table = tableName;
  *columnSpecOut = columnSpec;
  const Encoding file = FileEncoding();
  if (file == ConsoleEncoding()) return Ending::Continue;

  Converter c;
  if (OpenConverter(c, ConsoleEncoding(), file) != 0) {
    SAY(NameNotConvertible, EncodingName(file), tableName);
    return Ending::Stop;
  }
  int length = 0;
  int bad = 0;
  Conversion r = Convert(c, tableName, static_cast<int>(strlen(tableName)), names.TableNameBuffer,
                         TableNameBufferSize, &length, &bad);
  if (r == Conversion::TooLong) {
    CloseConverter(c);
    SAY(QueryTooLong);
    return Ending::Stop;
  }
  if (r == Conversion::Invalid) {
    CloseConverter(c);
    SAY(NameNotConvertible, EncodingName(file), tableName);
    return Ending::Stop;
  }
  r = Convert(c, columnSpec, static_cast<int>(strlen(columnSpec)), names.ColumnSpecBuffer,
              ColumnSpecBufferSize, &length, &bad);
  CloseConverter(c);
  if (r == Conversion::TooLong) {
    // Only a specification with more than 70 names or a name over 49 bytes gets here: refuse
    // it as the column resolution does.
    const char* badName = nullptr;
    int count = 0;
    char split[MaxColumns][ColumnNameSize];
    if (SplitColumnSpec(columnSpec, split, &count, &badName) == SplitResult::NameTooLong) {
      SAY(ColumnNameTooLong, static_cast<int>(NameEnd(badName) - badName), badName);
    } else {
      SAY(TooManyColumnNames);
    }
    return Ending::Stop;
  }
  if (r == Conversion::Invalid) {
    SAY(NameNotConvertible, EncodingName(file), columnSpec);
    return Ending::Stop;
  }
  *table = names.TableNameBuffer;
  *columnSpecOut = names.ColumnSpecBuffer;
  return Ending::Continue;
}

}  // namespace rowfeed
