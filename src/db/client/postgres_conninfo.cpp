#include "db/client/postgres_conninfo.h"

#include <ctype.h>
#include <libpq-fe.h>
#include <string.h>
#include <strings.h>

#include "db/client/postgres_libpq.h"

namespace rowfeed::client::pg {

namespace {

bool IsBlank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a URI parameter's name, percent-decoded as libpq decodes it, is "password" in any
// case: libpq refuses "Password", but the value is still shown until it does.
bool IsPasswordKey(const char* key, size_t length) {
  static const char kPassword[] = "password";
  size_t matched = 0;
  for (size_t i = 0; i < length; ++i) {
    char c = key[i];
    if (c == '%' && i + 2 < length && HexValue(key[i + 1]) >= 0 && HexValue(key[i + 2]) >= 0) {
      c = static_cast<char>(HexValue(key[i + 1]) * 16 + HexValue(key[i + 2]));
      i += 2;
    }
    if (matched == sizeof kPassword - 1 ||
        tolower(static_cast<unsigned char>(c)) != kPassword[matched]) {
      return false;
    }
    ++matched;
  }
  return matched == sizeof kPassword - 1;
}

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
    const char* equals = static_cast<const char*>(memchr(s + q, '=', e - q));
    const size_t value = equals != nullptr ? static_cast<size_t>(equals - s) + 1 : e;
    if (equals != nullptr && IsPasswordKey(s + q, value - 1 - q) && value < e && value >= from) {
      *start = value;
      *end = e;
      return true;
    }
    q = s[e] == '&' ? e + 1 : e;
  }
  return false;
}

size_t SkipBlanks(const char* s, size_t p) {
  while (IsBlank(s[p])) ++p;
  return p;
}

// One byte, or a backslash and the byte it takes as it is.
size_t EscapedStep(const char* s, size_t p) { return (s[p] == '\\' && s[p + 1] != '\0') ? 2 : 1; }

// Past the value at `p`: quoted with apostrophes, or up to the next blank.
size_t SkipValue(const char* s, size_t p) {
  if (s[p] != '\'') {
    while (s[p] != '\0' && !IsBlank(s[p])) p += EscapedStep(s, p);
    return p;
  }
  ++p;
  while (s[p] != '\0' && s[p] != '\'') p += EscapedStep(s, p);
  return s[p] == '\'' ? p + 1 : p;
}

// "keyword = value" pairs as libpq reads them (blanks after '=' too): a value is quoted with
// apostrophes or runs to the next blank; a backslash takes the next byte as it is.
bool FindInKeywords(const char* s, size_t from, size_t* start, size_t* end) {
  size_t p = 0;
  for (;;) {
    p = SkipBlanks(s, p);
    if (s[p] == '\0') return false;
    const size_t key = p;
    while (s[p] != '\0' && s[p] != '=' && !IsBlank(s[p])) ++p;
    const size_t keyEnd = p;
    p = SkipBlanks(s, p);
    if (s[p] != '=') return false;  // libpq refuses the string
    const size_t value = SkipBlanks(s, p + 1);
    p = SkipValue(s, value);
    // The whole pair goes: an empty value would take the next pair for its own.
    if (keyEnd - key == 8 && strncasecmp(s + key, "password", 8) == 0 && p > value && key >= from) {
      *start = key;
      *end = p;
      return true;
    }
  }
}

bool FindServicePassword(const char* service, size_t from, size_t* start, size_t* end) {
  const size_t prefix = UriPrefix(service);
  if (prefix != 0) return FindInUri(service, prefix, from, start, end);
  return FindInKeywords(service, from, start, end);
}

// Whether libpq reads a password of its own in the text; a text it cannot read counts as one.
bool LibpqFindsPassword(const char* service) {
  char* error = nullptr;
  PQconninfoOption* options = pq->PQconninfoParse(service, &error);
  if (options == nullptr) {
    if (error != nullptr) pq->PQfreemem(error);
    return true;
  }
  bool found = false;
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (strcmp(o->keyword, "password") == 0 && o->val != nullptr && o->val[0] != '\0') found = true;
  }
  pq->PQconninfoFree(options);
  return found;
}

// A host list with a port that is not all digits, in [from, to) (up to the path).
bool PortNotDigits(const char* s, size_t from, size_t to) {
  bool inBrackets = false;
  bool inPort = false;
  for (size_t i = from; i < to && s[i] != '/'; ++i) {
    const char c = s[i];
    if (c == ',') inPort = false;
    else if (c == '[' && !inPort) inBrackets = true;
    else if (c == ']') inBrackets = false;
    else if (c == ':' && !inBrackets && !inPort) inPort = true;
    else if (inPort && (c < '0' || c > '9')) return true;
  }
  return false;
}

// A parameter of the query after `query` ('?') without a name and '='.
bool ParameterWithoutEquals(const char* query) {
  for (const char* q = query + 1;;) {
    const size_t n = strcspn(q, "=&");
    if (q[n] != '=' || n == 0) return true;
    const char* e = strchr(q + n, '&');
    if (e == nullptr) return false;
    q = e + 1;
  }
}

// Where libpq's URI reading and the cut above could part: an '@' that does not end the userinfo
// (before the parameters), a port that is not digits (libpq takes "u:pw/x@h" for host "u" and
// port "pw"), a parameter after a password without '=' ("password=a&b" gives libpq "b").
bool UnclearUri(const char* s, size_t prefix, bool password) {
  size_t p = prefix;
  while (s[p] != '\0' && s[p] != '@' && s[p] != '/') ++p;
  if (s[p] != '@') p = prefix - 1;
  const char* query = strchr(s + p + 1, '?');
  const size_t queryAt = query != nullptr ? static_cast<size_t>(query - s) : strlen(s);
  for (size_t i = p + 1; i < queryAt; ++i) {
    if (s[i] == '@') return true;
  }
  if (PortNotDigits(s, p + 1, queryAt)) return true;
  return query != nullptr && password && ParameterWithoutEquals(query);
}

// A keyword string that libpq cannot read to its end, with a password in it anywhere: what
// the cut left may be a piece of it ("password=Alice S3cret").
bool UnclearKeywords(const char* s) {
  if (strcasestr(s, "password") == nullptr) return false;
  size_t p = 0;
  for (;;) {
    p = SkipBlanks(s, p);
    if (s[p] == '\0') return false;
    while (s[p] != '\0' && s[p] != '=' && !IsBlank(s[p])) ++p;
    p = SkipBlanks(s, p);
    if (s[p] != '=') return true;
    const size_t value = SkipBlanks(s, p + 1);
    if (s[value] == '\'') {
      size_t q = value + 1;
      while (s[q] != '\0' && s[q] != '\'') q += EscapedStep(s, q);
      if (s[q] != '\'') return true;  // unterminated
    }
    p = SkipValue(s, value);
  }
}

constexpr int MaxCutRanges = 16;
enum class OwnCut { Clean, Cut, Unclear };

// Cuts what the spelling rules above find, without libpq: every secret byte is written over
// where it stands before anything moves, so that a reader of the process list meanwhile sees
// no piece of a password moved elsewhere.
OwnCut CutSpelledPasswords(char* service) {
  size_t starts[MaxCutRanges];
  size_t ends[MaxCutRanges];
  int n = 0;
  size_t from = 0;
  while (n < MaxCutRanges && FindServicePassword(service, from, &starts[n], &ends[n])) {
    from = ends[n++];
  }
  const size_t prefix = UriPrefix(service);
  const bool unclear = n == MaxCutRanges || (prefix != 0 ? UnclearUri(service, prefix, n > 0)
                                                         : UnclearKeywords(service));
  const size_t typed = strlen(service);
  if (unclear) {
    explicit_bzero(service, typed);
    return OwnCut::Unclear;
  }
  if (n == 0) return OwnCut::Clean;
  for (int i = 0; i < n; ++i) explicit_bzero(service + starts[i], ends[i] - starts[i]);
  size_t kept = starts[0];
  for (int i = 0; i < n; ++i) {
    const size_t next = i + 1 < n ? starts[i + 1] : typed;
    memmove(service + kept, service + ends[i], next - ends[i]);
    kept += next - ends[i];
  }
  explicit_bzero(service + kept, typed - kept);
  return OwnCut::Cut;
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

bool CutServicePasswords(char* service) {
  // Loading libpq takes milliseconds: the cut comes first, libpq only checks what is left.
  const OwnCut own = CutSpelledPasswords(service);
  if (own == OwnCut::Unclear) return true;
  const bool cut = own == OwnCut::Cut;
  // Without libpq the logon fails anyway.
  if (!LoadLibpq()) return cut;
  char* error = nullptr;
  PQconninfoOption* parsed = pq->PQconninfoParse(service, &error);
  if (parsed == nullptr) {
    // The logon refuses it.
    if (error != nullptr) pq->PQfreemem(error);
    return cut;
  }
  pq->PQconninfoFree(parsed);
  if (!LibpqFindsPassword(service)) return cut;
  // A spelling the rules above do not know.
  explicit_bzero(service, strlen(service));
  return true;
}

bool ParsableServiceName(const char* service) {
  char* error = nullptr;
  PQconninfoOption* parsed = pq->PQconninfoParse(service, &error);
  // libpq's reason may quote the text, password and all: it is never shown.
  if (error != nullptr) pq->PQfreemem(error);
  if (parsed == nullptr) return false;
  pq->PQconninfoFree(parsed);
  return true;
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
