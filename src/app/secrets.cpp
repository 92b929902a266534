#include "app/secrets.h"

#include <bsd/readpassphrase.h>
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
  bool serviceNameUnclear;   // cleared whole: the cut could not be sure of it
  bool passwordInArguments;  // a non-empty password stood in argv (also in a service name)
};
Secrets secrets;

// The arguments as the program reads them on, once their secrets are cut out (see
// ShowArgumentsWithoutSecrets); allocated once, for the life of the process.
char* argumentCopy = nullptr;

// A core dump or another process of the same user reading this one's memory would show the
// password: neither may once it is here.
void KeepOutOfCores() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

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

void TakeCommandLineSecrets(int argc, char** argv) {
  if (argc < 1) return;
  const int first = FirstPositionalArgument(argc, argv);
  const int count = argc - first + 1;
  if (count != 6 && count != 7) return;  // refused at once, before any logon

  // exec lays the arguments out one after the other; only then can the gaps be closed.
  bool contiguous = true;
  for (int i = 0; i + 1 < argc; ++i) contiguous &= argv[i + 1] == argv[i] + strlen(argv[i]) + 1;
  char* areaEnd = argv[argc - 1] + strlen(argv[argc - 1]) + 1;

  char* service = count == 7 ? argv[first + 2] : nullptr;
  const client::CutSecrets cutSecrets =
      service != nullptr ? client::EngineFor(service).cutSecretsFromServiceName : nullptr;
  // libpq reads PGPASSWORD and ~/.pgpass into memory that a core dump would show.
  if (cutSecrets != nullptr) KeepOutOfCores();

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

  // The engine cuts the argument itself, in place, before it loads anything; the copy taken
  // first is what the logon gets.
  if (cutSecrets != nullptr) {
    const size_t typed = strlen(service);
    const bool copied = typed <= static_cast<size_t>(MaxSecretServiceNameBytes);
    if (copied) memcpy(secrets.serviceName, service, typed + 1);
    if (cutSecrets(service)) {
      cut = true;
      secrets.serviceNameTaken = copied;
      // Too long to keep: the run refuses it; nothing of it stays in the arguments.
      secrets.serviceNameTooLong = !copied;
      if (!copied) explicit_bzero(service, strlen(service));
      secrets.serviceNameUnclear = copied && service[0] == '\0';
    } else {
      explicit_bzero(secrets.serviceName, sizeof secrets.serviceName);
    }
  }

  if (!cut) return;
  secrets.passwordInArguments = true;
  KeepOutOfCores();  // the password argument, for any engine
  if (contiguous) ShowArgumentsWithoutSecrets(argc, argv, areaEnd);
}

bool PasswordWasInArguments() { return secrets.passwordInArguments; }

const char* TakenPassword() { return secrets.passwordTaken ? secrets.password : nullptr; }
const char* TakenServiceName() { return secrets.serviceNameTaken ? secrets.serviceName : nullptr; }

bool ServiceNameUnclear() { return secrets.serviceNameUnclear; }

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
