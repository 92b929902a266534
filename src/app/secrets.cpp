#include "app/secrets.h"

#include <bsd/readpassphrase.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "app/arguments.h"
#include "base/interrupt.h"
#include "base/limits.h"
#include "base/messages.h"
#include "db/client/backend.h"

namespace rowfeed {

namespace {

// Static, never on the stack: one place to wipe, and nothing left behind in freed memory.
struct Secrets {
  char password[PasswordBufferSize];
  char serviceName[SecretServiceNameBufferSize];
  bool passwordTaken;
  bool serviceNameTaken;
  bool passwordTooLong;
  bool serviceNameTooLong;
  bool passwordInArguments;  // a non-empty password stood in argv (also in a service name)
};
Secrets secrets;

// The arguments as the program reads them on, once their secrets are cut out (see
// ShowArgumentsWithoutSecrets); allocated once, for the life of the process.
char* argumentCopy = nullptr;

// A core dump or another process of the same user reading this one's memory would show the
// password: neither may once it is here.
void KeepOutOfCores() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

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

// The kernel shows the argument area [argv[0], areaEnd) whole, NULs and all, unless its last
// byte is not a NUL: then only up to its first NUL, as for a title a program set itself. So
// the arguments, with the secrets already cut out, move to a copy that the program goes on
// reading, and the area gets them back as one title joined by blanks, zeroes after it, and a
// blank in the last byte: its length no longer tells what was cut. Without memory for the
// copy, only the program name stays visible.
void ShowArgumentsWithoutSecrets(int argc, char** argv, char* areaEnd) {
  char* const area = argv[0];
  size_t used = 0;
  for (int i = 0; i < argc; ++i) used += strlen(argv[i]) + 1;
  if (used >= static_cast<size_t>(areaEnd - area)) return;  // nothing was cut
  argumentCopy = static_cast<char*>(malloc(used));
  char* copy = argumentCopy;
  char* cursor = area;
  for (int i = 0; i < argc; ++i) {
    const size_t n = strlen(argv[i]);
    if (copy != nullptr) {
      memcpy(copy, argv[i], n + 1);
      memmove(cursor, copy, n);
      argv[i] = copy;
      copy += n + 1;
    } else {
      memmove(cursor, argv[i], n + 1);
      argv[i] = cursor;
    }
    cursor += n;
    *cursor++ = (copy != nullptr && i + 1 < argc) ? ' ' : '\0';
  }
  explicit_bzero(cursor, static_cast<size_t>(areaEnd - cursor));
  areaEnd[-1] = ' ';
}

}  // namespace

bool FindServicePassword(const char* service, size_t from, size_t* start, size_t* end) {
  const size_t prefix = UriPrefix(service);
  if (prefix != 0) return FindInUri(service, prefix, from, start, end);
  return FindInKeywords(service, from, start, end);
}

void TakeCommandLineSecrets(int argc, char** argv) {
  if (argc < 1) return;
  const int first = FirstPositionalArgument(argc, argv);
  const int count = argc - first + 1;
  if (count != 6 && count != 7) return;  // refused at once, before any logon

  // exec lays the arguments out one after the other; only then can the gaps be closed.
  bool contiguous = true;
  for (int i = 0; i + 1 < argc; ++i) contiguous &= argv[i + 1] == argv[i] + strlen(argv[i]) + 1;
  char* areaEnd = argv[argc - 1] + strlen(argv[argc - 1]) + 1;

  bool cut = false;
  char* password = argv[first + 1];
  const size_t passwordLength = strlen(password);
  if (passwordLength > 0 && strcmp(password, "-") != 0) {
    if (passwordLength > static_cast<size_t>(MaxPasswordBytes)) {
      secrets.passwordTooLong = true;
    } else {
      memcpy(secrets.password, password, passwordLength + 1);
      secrets.passwordTaken = true;
    }
    explicit_bzero(password, passwordLength);
    cut = true;
  }

  // Every secret byte is written over in one pass before anything is moved: a reader of
  // /proc/PID/cmdline during the cut then sees at most the password as it stood, never a piece
  // of it moved elsewhere in the area. The cut service name is rebuilt from the copy.
  char* service = count == 7 ? argv[first + 2] : nullptr;
  size_t start = 0;
  size_t end = 0;
  if (service != nullptr && client::IsPostgresService(service) &&
      FindServicePassword(service, 0, &start, &end)) {
    const size_t typed = strlen(service);
    const bool copied = typed <= static_cast<size_t>(MaxSecretServiceNameBytes);
    if (copied) {
      memcpy(secrets.serviceName, service, typed + 1);
      secrets.serviceNameTaken = true;
    } else {
      secrets.serviceNameTooLong = true;
    }
    explicit_bzero(service, typed);
    if (copied) {
      const char* whole = secrets.serviceName;
      size_t kept = 0;
      size_t from = 0;
      bool more = true;
      while (more) {
        more = FindServicePassword(whole, from, &start, &end);
        const size_t upTo = more ? start : typed;
        memcpy(service + kept, whole + from, upTo - from);
        kept += upTo - from;
        from = more ? end : typed;
      }
    }
    cut = true;
  }

  if (!cut) return;
  secrets.passwordInArguments = true;
  KeepOutOfCores();
  if (contiguous) ShowArgumentsWithoutSecrets(argc, argv, areaEnd);
}

bool PasswordWasInArguments() { return secrets.passwordInArguments; }

const char* TakenPassword() { return secrets.passwordTaken ? secrets.password : nullptr; }
const char* TakenServiceName() { return secrets.serviceNameTaken ? secrets.serviceName : nullptr; }

bool SecretTooLong(bool* password) {
  *password = secrets.passwordTooLong;
  return secrets.passwordTooLong || secrets.serviceNameTooLong;
}

PasswordRead ReadPassword(const char** password) {
  // readpassphrase turns echo off and on again around the read, and a signal that comes
  // meanwhile is handed on once the terminal is restored: the read then fails with EINTR.
  const int flags = isatty(STDIN_FILENO) ? RPP_ECHO_OFF : RPP_STDIN;
  fflush(stdout);
  KeepOutOfCores();
  const char* got = readpassphrase(MessageText(Msg::PasswordPrompt), secrets.password,
                                   sizeof secrets.password, flags);
  if (got == nullptr) return StopRequested() ? PasswordRead::Interrupted : PasswordRead::Failed;
  if (strlen(secrets.password) > static_cast<size_t>(MaxPasswordBytes)) {
    explicit_bzero(secrets.password, sizeof secrets.password);
    return PasswordRead::TooLong;
  }
  *password = secrets.password;
  return PasswordRead::Ok;
}

void WipeSecrets() {
  explicit_bzero(secrets.password, sizeof secrets.password);
  explicit_bzero(secrets.serviceName, sizeof secrets.serviceName);
}

}  // namespace rowfeed
