// The PostgreSQL connection string: which service names are libpq's, where a password
// stands in one, and the parameters of the logon.
#pragma once

#include <stddef.h>

namespace rowfeed::client::pg {

// A postgresql:// or postgres:// URI or a libpq keyword string (it contains '='); never a
// file: URI or a name that begins with '/', './' or '../'.
bool IsPostgresService(const char* serviceName);

// The first password held in a PostgreSQL service name at or after `from`: true with
// [*start, *end) the bytes to cut out. In a URI that is the password as typed (after the
// userinfo's ':', or a password parameter's value); in a keyword string the whole
// "password=value" pair, quotes included. Empty passwords are passed over.
bool FindServicePassword(const char* service, size_t from, size_t* start, size_t* end);

// The keywords and values of the logon, NULL-terminated, for PQconnectdbParams with
// expand_dbname: entries after dbname win over what its connection string sets, and
// application_name comes first so that a connection string may name itself. An empty or
// null user or password is left to libpq (the connection string, the environment, ~/.pgpass).
constexpr int MaxLogonParameters = 5;
void LogonParameters(const char* serviceName, const char* userId, const char* password,
                     const char* (&keywords)[MaxLogonParameters],
                     const char* (&values)[MaxLogonParameters]);

}  // namespace rowfeed::client::pg
