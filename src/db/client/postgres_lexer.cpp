#include "db/client/postgres_lexer.h"

#include <stddef.h>
#include <string.h>

namespace rowfeed::client::pg {

namespace {

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// Past a comment starting at p ("--" or "/*", nested as the server nests them); p itself when
// none starts there.
const char* SkipComment(const char* p) {
  if (p[0] == '-' && p[1] == '-') {
    while (*p != '\0' && *p != '\n') ++p;
    return p;
  }
  if (p[0] != '/' || p[1] != '*') return p;
  int depth = 0;
  while (*p != '\0') {
    if (p[0] == '/' && p[1] == '*') {
      ++depth;
      p += 2;
    } else if (p[0] == '*' && p[1] == '/') {
      p += 2;
      if (--depth == 0) return p;
    } else {
      ++p;
    }
  }
  return p;
}

// What begins at `p`, as the server's lexer sees it.
enum class Start { Quoted, DollarQuoted, Comment, Semicolon, Other };

Start StartAt(const char* sql, const char* p) {
  if (*p == '\'' || *p == '"') return Start::Quoted;
  // A dollar quote $tag$ ... $tag$ (the tag may be empty); anything else is a name byte.
  if (*p == '$' && (p == sql || !IsNameByte(p[-1])) && !(p[1] >= '0' && p[1] <= '9')) {
    return Start::DollarQuoted;
  }
  if (SkipComment(p) != p) return Start::Comment;
  return *p == ';' ? Start::Semicolon : Start::Other;
}

// Past the literal or quoted name at `p`; a backslash escapes only in E'...'.
const char* SkipQuoted(const char* sql, const char* p) {
  const char c = *p;
  const bool escapes = c == '\'' && p > sql && (p[-1] == 'E' || p[-1] == 'e') &&
                       (p - 1 == sql || !IsNameByte(p[-2]));
  for (++p; *p != '\0'; ++p) {
    if (escapes && *p == '\\' && p[1] != '\0') {
      ++p;
    } else if (*p == c) {
      if (p[1] != c) break;
      ++p;
    }
  }
  return *p != '\0' ? p + 1 : p;
}

// Past the dollar-quoted text at `p`, or past the name bytes after a '$' that opens none.
const char* SkipDollarQuoted(const char* p) {
  const char* tagEnd = p + 1;
  while (IsNameByte(*tagEnd) && *tagEnd != '$') ++tagEnd;
  if (*tagEnd != '$') return tagEnd;
  const size_t tagLength = static_cast<size_t>(tagEnd - p) + 1;
  const char* close = tagEnd + 1;
  while (*close != '\0' && (*close != '$' || strncmp(close, p, tagLength) != 0)) ++close;
  return *close == '\0' ? close : close + tagLength;
}

// Whether only blanks, comments and more ';' follow.
bool NothingFollows(const char* p) {
  for (;;) {
    while (IsBlank(*p) || *p == ';') ++p;
    const char* after = SkipComment(p);
    if (after == p) return *p == '\0';
    p = after;
  }
}

}  // namespace

bool HoldsOneStatement(const char* sql) {
  const char* p = sql;
  while (*p != '\0') {
    switch (StartAt(sql, p)) {
      case Start::Quoted:
        p = SkipQuoted(sql, p);
        break;
      case Start::DollarQuoted:
        p = SkipDollarQuoted(p);
        break;
      case Start::Comment:
        p = SkipComment(p);
        break;
      case Start::Semicolon:
        return NothingFollows(p);
      case Start::Other:
        ++p;
        break;
    }
  }
  return true;
}

}  // namespace rowfeed::client::pg
