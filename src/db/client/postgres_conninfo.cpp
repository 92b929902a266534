#include "db/client/postgres_conninfo.h"

#include <ctype.h>
#include <string.h>

namespace rowfeed::client::pg {

namespace {

bool IsBlank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

size_t UriPrefix(const char* s) {
  if (strncmp(s, "postgresql://", 13) == 0) return 13;
  if (strncmp(s, "postgres://", 11) == 0) return 11;
  return 0;
}

// The URI as libpq reads it: the userinfo runs to the first '@' before any '/'; parameters
// follow the first '?' after it, "name=value" joined by '&'.
bool FindInUri(const char* s, size_t prefix, size_t from, size_t* start, size_t* end) {
  size_t p = prefix;
  while (s[p] != '\0' && s[p] != '@' && s[p] != '/') ++p;
  size_t rest = prefix;
  if (s[p] == '@') {
    const char* colon = static_cast<const char*>(memchr(s + prefix, ':', p - prefix));
    if (colon != nullptr) {
      const size_t at = static_cast<size_t>(colon - s) + 1;
      if (at < p && at >= from) {
        *start = at;
        *end = p;
        return true;
      }
    }
    rest = p + 1;
  }
  const char* query = strchr(s + rest, '?');
  if (query == nullptr) return false;
  for (size_t q = static_cast<size_t>(query - s) + 1; s[q] != '\0';) {
    size_t e = q;
    while (s[e] != '\0' && s[e] != '&') ++e;
    if (strncmp(s + q, "password=", 9) == 0 && q + 9 < e && q + 9 >= from) {
      *start = q + 9;
      *end = e;
      return true;
    }
    q = s[e] == '&' ? e + 1 : e;
  }
  return false;
}

// "keyword = value" pairs as libpq reads them (blanks after '=' too): a value is quoted with apostrophes or runs to
// the next blank; a backslash takes the next byte as it is.
bool FindInKeywords(const char* s, size_t from, size_t* start, size_t* end) {
  size_t p = 0;
  for (;;) {
    while (IsBlank(s[p])) ++p;
    if (s[p] == '\0') return false;
    const size_t key = p;
    while (s[p] != '\0' && s[p] != '=' && !IsBlank(s[p])) ++p;
    const size_t keyEnd = p;
    while (IsBlank(s[p])) ++p;
    if (s[p] != '=') return false;  // libpq refuses the string
    ++p;
    while (IsBlank(s[p])) ++p;
    const size_t value = p;
    if (s[p] == '\'') {
      ++p;
      while (s[p] != '\0' && s[p] != '\'') p += (s[p] == '\\' && s[p + 1] != '\0') ? 2 : 1;
      if (s[p] == '\'') ++p;
    } else {
      while (s[p] != '\0' && !IsBlank(s[p])) p += (s[p] == '\\' && s[p + 1] != '\0') ? 2 : 1;
    }
    // The whole pair goes: an empty value would take the next pair for its own.
    if (keyEnd - key == 8 && strncmp(s + key, "password", 8) == 0 && p > value && key >= from) {
      *start = key;
      *end = p;
      return true;
    }
  }
}

}  // namespace

bool IsPostgresService(const char* serviceName) {
  // An SQLite URI may carry parameters (file:a.db?mode=ro); it is never a libpq string.
  if (strncmp(serviceName, "file:", 5) == 0) return false;
  // A path is a path, whatever bytes it holds (/data/run=3/shop.db).
  if (serviceName[0] == '/' || strncmp(serviceName, "./", 2) == 0 ||
      strncmp(serviceName, "../", 3) == 0) {
    return false;
  }
  return strncmp(serviceName, "postgresql://", 13) == 0 ||
         strncmp(serviceName, "postgres://", 11) == 0 || strchr(serviceName, '=') != nullptr;
}

bool FindServicePassword(const char* service, size_t from, size_t* start, size_t* end) {
  const size_t prefix = UriPrefix(service);
  if (prefix != 0) return FindInUri(service, prefix, from, start, end);
  return FindInKeywords(service, from, start, end);
}

void LogonParameters(const char* serviceName, const char* userId, const char* password,
                     const char* (&keywords)[MaxLogonParameters],
                     const char* (&values)[MaxLogonParameters]) {
  keywords[0] = "application_name";
  values[0] = "rowfeed";
  keywords[1] = "dbname";
  values[1] = serviceName;
  int n = 2;
  if (userId != nullptr && userId[0] != '\0') {
    keywords[n] = "user";
    values[n++] = userId;
  }
  if (password != nullptr && password[0] != '\0') {
    keywords[n] = "password";
    values[n++] = password;
  }
  keywords[n] = nullptr;
  values[n] = nullptr;
}

}  // namespace rowfeed::client::pg
