/*
 * Scans an SQL text once, left to right, stepping over quoted literals and names, dollar quotes
 * and comments, so that a ';' inside them does not count. The first ';' outside them decides the
 * answer: the rest of the text must then hold no further statement. Nothing is kept between calls.
 */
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

}  // namespace

bool HoldsOneStatement(const char* sql) {
  const char* p = sql;
  while (*p != '\0') {
    const char c = *p;
    if (c == '\'' || c == '"') {
      // The E must stand alone: in nameE'...' it ends a name, and a backslash then escapes
      // nothing.
      const bool escapes = c == '\'' && p > sql && (p[-1] == 'E' || p[-1] == 'e') &&
                           (p - 1 == sql || !IsNameByte(p[-2]));
      for (++p; *p != '\0'; ++p) {
        if (escapes && *p == '\\' && p[1] != '\0') {
          ++p;
        } else if (*p == c) {
          // A doubled quote does not close the literal: in 'it''s' the scan goes on past both.
          if (p[1] != c) break;
          ++p;
        }
      }
      if (*p != '\0') ++p;
    } else if (c == '$' && (p == sql || !IsNameByte(p[-1])) && !(p[1] >= '0' && p[1] <= '9')) {
      // A dollar quote $tag$ ... $tag$ (the tag may be empty); anything else is a name byte.
      const char* tagEnd = p + 1;
      while (IsNameByte(*tagEnd) && *tagEnd != '$') ++tagEnd;
      if (*tagEnd != '$') {
        // No '$' ends the tag: in $ab+1 the scan resumes at '+', past the name bytes.
        p = tagEnd;
        continue;
      }
      const size_t tagLength = static_cast<size_t>(tagEnd - p) + 1;
      const char* close = tagEnd + 1;
      while (*close != '\0' && (*close != '$' || strncmp(close, p, tagLength) != 0)) ++close;
      p = *close == '\0' ? close : close + tagLength;
    } else if (SkipComment(p) != p) {
      p = SkipComment(p);
    } else if (c == ';') {
      for (;;) {
        while (IsBlank(*p) || *p == ';') ++p;
        const char* after = SkipComment(p);
        if (after == p) break;
        p = after;
      }
      // "select 1; -- x" reaches the end and gives true; "select 1; select 2" stops at the second
      // select and gives false.
      return *p == '\0';
    } else {
      ++p;
    }
  }
  return true;
}

}  // namespace rowfeed::client::pg
