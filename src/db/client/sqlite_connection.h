// Opening an SQLite database as the program's session needs it: whose file it is, the
// session's settings, the program's SQL functions and the dictionary's views.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

namespace rowfeed::client {

struct ConnectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// Opens the database the service name names (the default database when it is empty), never
// creating one, and sets its session up. The default database rowfeed.db is taken only as a
// regular file of the user's (or root's) with one name that others may not write, never
// through a link, with side files (-wal, -shm, -journal) that are absent or the same, before
// and after SQLite reads it. 0: `opened` holds the connection. -1: `why` (UTF-8) tells why,
// and nothing is left open. `journalMode` gets the journal mode the database had
// before the session's settings ("delete", "wal", ...), once it is read.
int OpenDatabase(const char* serviceName, const char* userId, const char* password,
                 Connection* opened, std::string* journalMode, std::string* why);

}  // namespace rowfeed::client
