// The PostgreSQL connection string: which service names are libpq's, where a password
// stands in one, and the parameters of the logon.
#pragma once

#include <stddef.h>

namespace rowfeed::client::pg {

// A postgresql:// or postgres:// URI or a libpq keyword string (it contains '='); never a
// file: URI or a name that begins with '/', './' or '../'.
bool IsPostgresService(const char* serviceName);

// Cuts every password out of a PostgreSQL service name, in place, as libpq reads it: true
// when it held one. The userinfo password of a URI and a password parameter's value go (as
// typed, percent-encoded or not); in a keyword string the whole "password=value" pair, quotes
// included; "password" in any case. This is done before libpq is loaded; libpq then checks what
// is left. A name whose reading the cut cannot be sure of (an '@' outside the userinfo, a port
// that is not digits, a keyword string that does not read to its end, with a password in it)
// and one where libpq still finds a password are cleared whole: true with an empty name, which
// the run refuses.
bool CutServicePasswords(char* service);

// Whether libpq can parse the service name (libpq must be loaded). Its reason is never
// shown: it may quote a password.
bool ParsableServiceName(const char* service);

// The keywords and values of the logon, NULL-terminated, for PQconnectdbParams with
// expand_dbname: entries after dbname win over what its connection string sets, and
// application_name comes first so that a connection string may name itself. An empty or
// null user or password is left to libpq (the connection string, the environment, ~/.pgpass).
constexpr int MaxLogonParameters = 5;
void LogonParameters(const char* serviceName, const char* userId, const char* password,
                     const char* (&keywords)[MaxLogonParameters],
                     const char* (&values)[MaxLogonParameters]);

}  // namespace rowfeed::client::pg
