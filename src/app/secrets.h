// The password: taken out of the command line before anything else runs, read from the
// terminal or standard input for the argument "-", and wiped once the logon is done.
#pragma once

namespace rowfeed {

// The first thing the program does. Copies the password argument and, for a PostgreSQL
// service name that holds a password (the userinfo of a postgresql:// URI, a password
// parameter or keyword), the whole service name; then cuts those passwords out of argv and
// closes the gaps, so that /proc/PID/cmdline shows neither a password nor its length from then
// on (before main runs it shows them as typed: nothing can prevent that). Every password is
// written over before libpq is loaded. With anything copied, and for any PostgreSQL service
// name (PGPASSWORD, ~/.pgpass), the process is made non-dumpable first. Prints nothing.
void TakeCommandLineSecrets(int argc, char** argv);

// True when start-up cut a non-empty password out of the arguments: it stood in
// /proc/PID/cmdline, readable by every user, from the exec until the cut.
bool PasswordWasInArguments();

// What start-up copied: nullptr when the argument held nothing secret (it then stands in argv
// as typed) and when the copy did not fit (see SecretTooLong).
const char* TakenPassword();
const char* TakenServiceName();
// True when a password argument or a service name with a password was too long to copy:
// the run refuses it. `password` tells which.
bool SecretTooLong(bool* password);
// True when the service name held what may be a password that the cut could not be sure to
// find whole: it was cleared in the arguments, and the run refuses it.
bool ServiceNameUnclear();

enum class PasswordRead { Ok, TooLong, Failed, Interrupted };
// The password argument "-": from the terminal without echo (the catalogue's prompt) when
// standard input is one, else the first line of standard input. The result stays valid
// until WipeSecrets.
PasswordRead ReadPassword(const char** password);

// Overwrites every copy; the logon is done and no engine needs the password again.
void WipeSecrets();

}  // namespace rowfeed
