#include "db/client/failed_column.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

namespace rowfeed::client {

int ValueAtPosition(const BoundStatement& b, int position) {
  if (position <= 0) return -1;
  // The byte where character `position` starts: UTF-8 continuation bytes start none.
  int chars = 0;
  int at = 0;
  for (; at < b.length; ++at) {
    if ((static_cast<unsigned char>(b.sql[at]) & 0xC0) == 0x80) continue;
    if (++chars == position) break;
  }
  if (at >= b.length) return -1;
  for (int i = 0; i < b.count; ++i) {
    const BoundValue& v = b.value[i];
    if (at >= v.offset && at < v.offset + v.length) return i;
  }
  return -1;
}

int ValueOfParameter(const BoundStatement& b, int parameter) {
  int n = 0;
  for (int i = 0; i < b.count; ++i) {
    if (b.value[i].kind == BoundValue::Null) continue;
    if (++n == parameter) return i;
  }
  return -1;
}

int ParameterOfContext(const char* context) {
  if (context == nullptr) return 0;
  const char* p = strstr(context, "parameter $");
  if (p == nullptr) return 0;
  p += strlen("parameter $");
  char* end = nullptr;
  const long n = strtol(p, &end, 10);
  if (end == p || n <= 0 || n > MaxColumns) return 0;
  return static_cast<int>(n);
}

bool ColumnOfCopyContext(const char* context, std::string* name, std::string* value) {
  // The server's words in its own language: another language's words name nothing here.
  if (context == nullptr || strncmp(context, "COPY ", 5) != 0) return false;
  const char* line = strstr(context, ", line ");
  if (line == nullptr) return false;
  const char* column = strstr(line, ", column ");
  if (column == nullptr) return false;
  column += strlen(", column ");
  const char* end = strstr(column, ": ");
  if (end == nullptr || end == column) return false;
  name->assign(column, static_cast<size_t>(end - column));
  if (value != nullptr) {
    const char* text = end + 2;
    const size_t n = strlen(text);
    if (n >= 2 && text[0] == '"' && text[n - 1] == '"') {
      value->assign(text + 1, n - 2);
    } else {
      value->clear();
    }
  }
  return true;
}

namespace {

bool NameByte(unsigned char c) {
  return c == '_' || c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9');
}

// "T.C" (or "main.T.C") standing alone: its last part; "" for a list ("T.a, T.b").
std::string LastPart(const char* qualified) {
  std::string name(qualified);
  if (name.empty() || name.find(',') != std::string::npos || name.find(' ') != std::string::npos) {
    return "";
  }
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

bool IsKeyword(const std::string& name) {
  static const char* const Words[] = {"AND",    "OR",    "NOT",     "IN",    "IS",      "NULL",
                                      "LIKE",   "GLOB",  "BETWEEN", "CASE",  "WHEN",    "THEN",
                                      "ELSE",   "END",   "CAST",    "AS",    "COLLATE", "ESCAPE",
                                      "REGEXP", "MATCH", "TRUE",    "FALSE", "ISNULL",  "NOTNULL"};
  for (const char* w : Words) {
    if (strcasecmp(w, name.c_str()) == 0) return true;
  }
  return false;
}

// The name at `p`, if one starts there, into `name`; where the scan goes on. A quoted string,
// a number or an operator gives no name; nor do a function's name and a keyword.
const char* NextName(const char* p, std::string* name) {
  name->clear();
  const unsigned char c = static_cast<unsigned char>(*p);
  if (c == '\'') {
    for (++p; *p != '\0'; ++p) {
      if (*p != '\'') continue;
      if (p[1] != '\'') return p + 1;
      ++p;
    }
    return p;
  }
  if (c == '"' || c == '`' || c == '[') {
    const char* q = strchr(p + 1, c == '[' ? ']' : static_cast<char>(c));
    if (q == nullptr) return p + strlen(p);
    name->assign(p + 1, static_cast<size_t>(q - p - 1));
    return q + 1;
  }
  if (!NameByte(c)) return p + 1;
  const char* q = p;
  while (NameByte(static_cast<unsigned char>(*q))) ++q;
  if (c >= '0' && c <= '9') return q;  // 10, 1e5, 0x1F
  name->assign(p, static_cast<size_t>(q - p));
  const char* after = q;
  while (*after == ' ') ++after;
  if (*after == '(' || IsKeyword(*name)) name->clear();
  return q;
}

// The one name a CHECK expression reads, as SQLite prints it: "" when it reads none or more
// than one.
std::string CheckName(const char* expression) {
  std::string found;
  std::string name;
  for (const char* p = expression; *p != '\0';) {
    p = NextName(p, &name);
    if (name.empty()) continue;
    if (!found.empty() && found != name) return "";
    found = name;
  }
  return found;
}

}  // namespace

std::string SqliteFailedColumn(const char* text) {
  if (text == nullptr) return "";
  static const char* const Qualified[] = {"NOT NULL constraint failed: ",
                                          "UNIQUE constraint failed: "};
  for (const char* head : Qualified) {
    if (strncmp(text, head, strlen(head)) == 0) return LastPart(text + strlen(head));
  }
  if (strncmp(text, "cannot store ", 13) == 0) {
    const char* column = strstr(text, " column ");
    return column != nullptr ? LastPart(column + strlen(" column ")) : "";
  }
  const char Check[] = "CHECK constraint failed: ";
  if (strncmp(text, Check, strlen(Check)) == 0) return CheckName(text + strlen(Check));
  return "";
}

}  // namespace rowfeed::client
