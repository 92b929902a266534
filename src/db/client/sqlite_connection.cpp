#include "db/client/sqlite_connection.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/messages.h"
#include "db/client/sqlite_functions.h"

namespace rowfeed::client {
namespace {

constexpr const char* DefaultDatabaseFile = "rowfeed.db";
constexpr int BusyTimeoutMs = 5000;

// The catalogue's text in UTF-8 (the client layer converts every error text for the console),
// its %s filled in.
template <typename... Args>
std::string CatalogueText(Msg id, Args... args) {
  const char* format = MessageText(id, false);
  const int n = snprintf(nullptr, 0, format, args...);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) snprintf(&text[0], static_cast<size_t>(n) + 1, format, args...);
  return text;
}

// `word` as a POSIX shell reads it back: as it is when plain, else in single quotation marks.
std::string ShellWord(const char* word) {
  bool plain = word[0] != '\0';
  for (const char* p = word; *p != '\0' && plain; ++p) {
    plain = isalnum(static_cast<unsigned char>(*p)) || strchr("@%+=:,./_-", *p) != nullptr;
  }
  if (plain) return word;
  std::string quoted = "'";
  for (const char* p = word; *p != '\0'; ++p) quoted += *p == '\'' ? "'\\''" : std::string(1, *p);
  return quoted + "'";
}

// Why `target` did not open: SQLite's text, which does not say which file, after its name;
// for a file that is not there, that rowfeed creates none and how to.
std::string OpenFailure(const char* target, sqlite3* db, int rc, int flags) {
  std::string text = target;
  text += ": ";
  text += db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  struct stat missing;
  if ((rc & 0xFF) == SQLITE_CANTOPEN && (flags & SQLITE_OPEN_URI) == 0 &&
      lstat(target, &missing) != 0 && errno == ENOENT) {
    text += '\n';
    text += CatalogueText(Msg::SqliteNoDatabaseFile, ShellWord(target).c_str());
  }
  return text;
}

// The default database is taken without being named: it must be one the user put there, not
// a file another user of a shared folder planted (with a trigger that copies the rows away),
// nor a link to one: the name itself must be a regular file of the user's (or root's) with no
// other name, that others may not write. SQLite reads and writes the side files beside it as
// part of the database (a journal it plays back, a WAL whose pages and schema it takes), so
// each of them must be absent or pass the same test.
constexpr const char* const SideFileSuffixes[] = {"-wal", "-shm", "-journal"};

bool OwnedByTheUser(const struct stat& info) {
  return (info.st_uid == geteuid() || info.st_uid == 0) && (info.st_mode & S_IWOTH) == 0;
}

// Empty when the default database may be opened; else why not (UTF-8). `found` gets what the
// name is; `present` is false when there is none (SQLite then says it cannot open it).
std::string CheckDefaultDatabase(struct stat* found, bool* present) {
  *present = false;
  if (lstat(DefaultDatabaseFile, found) != 0) {
    if (errno == ENOENT) return std::string();
    return CatalogueText(Msg::DefaultDatabaseUnchecked, DefaultDatabaseFile, strerror(errno));
  }
  *present = true;
  if (S_ISLNK(found->st_mode)) return MessageText(Msg::DefaultDatabaseLinked, false);
  if (!OwnedByTheUser(*found)) return MessageText(Msg::DefaultDatabaseNotOwn, false);
  if (S_ISREG(found->st_mode) && found->st_nlink != 1) {
    return MessageText(Msg::DefaultDatabaseLinked, false);
  }
  for (const char* suffix : SideFileSuffixes) {
    const std::string name = std::string(DefaultDatabaseFile) + suffix;
    struct stat side;
    if (lstat(name.c_str(), &side) != 0) {
      if (errno == ENOENT) continue;
      return CatalogueText(Msg::DefaultDatabaseUnchecked, name.c_str(), strerror(errno));
    }
    if (!S_ISREG(side.st_mode) || side.st_nlink != 1 || !OwnedByTheUser(side)) {
      return CatalogueText(Msg::DefaultDatabaseSideFile, name.c_str());
    }
  }
  return std::string();
}

// The name is still the file that was checked.
bool SameFile(const char* path, const struct stat& before) {
  struct stat now;
  return lstat(path, &now) == 0 && now.st_dev == before.st_dev && now.st_ino == before.st_ino;
}

// The descriptors open in this process, without the one that lists them; false (errno set)
// when they cannot be listed.
bool OpenDescriptors(std::vector<int>* fds) {
  fds->clear();
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && fd != dirfd(dir)) {
      fds->push_back(static_cast<int>(fd));
    }
  }
  closedir(dir);
  return true;
}

// SQLite resolves the name and opens it in two steps, so the name may have been swapped in
// between: the descriptors the open added (the database file's) must be of the checked file.
bool OpenedTheCheckedFile(const std::vector<int>& before, const struct stat& checked) {
  std::vector<int> after;
  if (!OpenDescriptors(&after)) return false;
  int added = 0;
  for (const int fd : after) {
    if (std::find(before.begin(), before.end(), fd) != before.end()) continue;
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_dev != checked.st_dev || info.st_ino != checked.st_ino) {
      return false;
    }
    ++added;
  }
  return added > 0;
}

// WAL with synchronous=NORMAL: a commit needs no fsync, yet a committed statement survives a
// crash of the program; a power loss may take the commits since the WAL was last synced, so
// the close syncs it (SyncJournal). FULL, an fsync per commit, costs 9 to 20 times as much
// per row (docs/benchmarks.md).
// A load appends: a checkpoint every 10,000 WAL pages instead of 1,000 saves nine in ten of
// its flushes, and a 256 KiB page cache holds the pages an append touches, so the resident
// set does not grow with the table.
constexpr const char* SessionSettings =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "PRAGMA foreign_keys=ON;"
    "PRAGMA wal_autocheckpoint=10000;"
    "PRAGMA cache_size=-256;";

// Temp schema: it lives only for this connection, is searched before the user's schema and
// leaves the database file untouched. pragma_table_info gets the schema 'main' so that a user
// table of the same name as this view is described by its own columns. SQLite's names ignore
// the case of ASCII letters, so every name is shown upper-cased (by the same upper() the
// program's query applies to a plain name); the real names stand beside them.
constexpr const char* DictionaryView =
    "CREATE TEMP VIEW user_tab_columns AS "
    "SELECT upper(m.name) AS TABLE_NAME, upper(p.name) AS COLUMN_NAME, "
    "rowfeed_data_type(p.type) AS DATA_TYPE, p.cid + 1 AS COLUMN_ID, "
    "m.name AS REAL_TABLE_NAME, p.name AS REAL_COLUMN_NAME "
    "FROM main.sqlite_schema m JOIN pragma_table_info(m.name, 'main') p "
    "WHERE m.type IN ('table', 'view') AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
    "ORDER BY m.name, p.cid;"
    // A name typed with its schema: main, or temp (the program's own views left out).
    "CREATE TEMP VIEW all_tab_columns AS "
    "SELECT 'MAIN' AS OWNER, upper(m.name) AS TABLE_NAME, upper(p.name) AS COLUMN_NAME, "
    "rowfeed_data_type(p.type) AS DATA_TYPE, p.cid + 1 AS COLUMN_ID, 'main' AS REAL_OWNER, "
    "m.name AS REAL_TABLE_NAME, p.name AS REAL_COLUMN_NAME "
    "FROM main.sqlite_schema m JOIN pragma_table_info(m.name, 'main') p "
    "WHERE m.type IN ('table', 'view') AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
    "UNION ALL "
    "SELECT 'TEMP', upper(m.name), upper(p.name), rowfeed_data_type(p.type), p.cid + 1, "
    "'temp', m.name, p.name "
    "FROM temp.sqlite_schema m JOIN pragma_table_info(m.name, 'temp') p "
    "WHERE m.type IN ('table', 'view') AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
    "AND m.name NOT IN ('user_tab_columns', 'all_tab_columns') "
    "ORDER BY 1, 2, 5";

// Switching a rollback-journal database to WAL needs it to itself, and SQLite reports a
// writer's lock at once instead of calling the busy handler: wait here as the timeout would.
int ApplySessionSettings(sqlite3* db) {
  int rc = SQLITE_BUSY;
  for (int waited = 0; waited <= BusyTimeoutMs; waited += 50) {
    rc = sqlite3_exec(db, SessionSettings, nullptr, nullptr, nullptr);
    if (rc != SQLITE_BUSY) break;
    usleep(50 * 1000);
  }
  return rc;
}

// The journal mode as the database has it, in SQLite's lower-case spelling.
int ReadJournalMode(sqlite3* db, std::string* mode) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &raw, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(raw);
  if (rc == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(raw, 0);
    mode->assign(text ? reinterpret_cast<const char*>(text) : "");
    rc = SQLITE_OK;
  }
  sqlite3_finalize(raw);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

bool IsEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

int Refuse(std::string* why, const char* text) {
  why->assign(text != nullptr ? text : "unknown SQLite error");
  return -1;
}

// What the default database was before the open, for the checks after it.
struct DefaultDatabase {
  struct stat found;
  bool present = false;
  std::vector<int> descriptors;  // open before SQLite opened it
};

// Empty when the default database may be opened (see CheckDefaultDatabase); else why not.
std::string BeforeTheOpen(DefaultDatabase* checked) {
  std::string problem = CheckDefaultDatabase(&checked->found, &checked->present);
  if (problem.empty() && !OpenDescriptors(&checked->descriptors)) {
    problem = CatalogueText(Msg::DefaultDatabaseUnchecked, DefaultDatabaseFile, strerror(errno));
  }
  return problem;
}

// Once SQLite has read the database and made its WAL: the checked file, side files that pass.
std::string AfterTheRead(const DefaultDatabase& checked) {
  struct stat found;
  bool present = false;
  std::string problem = CheckDefaultDatabase(&found, &present);
  if (problem.empty() && !SameFile(DefaultDatabaseFile, checked.found)) {
    problem = MessageText(Msg::DefaultDatabaseNotOwn, false);
  }
  return problem;
}

// The busy timeout goes first so that the settings below wait for another writer too. A file
// that is not a database fails here, on its first read. The journal mode is read first: the
// close puts it back.
int SetUpSession(sqlite3* db, const char* target, std::string* journalMode, std::string* why) {
  if (sqlite3_busy_timeout(db, BusyTimeoutMs) != SQLITE_OK ||
      ReadJournalMode(db, journalMode) != SQLITE_OK || ApplySessionSettings(db) != SQLITE_OK ||
      sqlite3_exec(db, DictionaryView, nullptr, nullptr, nullptr) != SQLITE_OK) {
    // SQLite's "attempt to write a readonly database" does not say which.
    if ((sqlite3_extended_errcode(db) & 0xFF) == SQLITE_READONLY) {
      return Refuse(why, CatalogueText(Msg::SqliteReadOnly, target, sqlite3_errmsg(db)).c_str());
    }
    return Refuse(why, sqlite3_errmsg(db));
  }
  return 0;
}

}  // namespace

int OpenDatabase(const char* serviceName, const char* userId, const char* password,
                 Connection* opened, std::string* journalMode, std::string* why) {
  // Refused before anything is opened: checking them would only pretend to.
  if (!IsEmpty(userId) || !IsEmpty(password))
    return Refuse(why, MessageText(Msg::SqliteNoAccounts, false));

  const bool implicit = IsEmpty(serviceName);
  const char* target = implicit ? DefaultDatabaseFile : serviceName;
  DefaultDatabase checked;
  if (implicit) {
    const std::string problem = BeforeTheOpen(&checked);
    if (!problem.empty()) return Refuse(why, problem.c_str());
  }
  // Never SQLITE_OPEN_CREATE: the database must exist. One thread uses the connection, so
  // SQLite's per-call mutex is left out. A named database is the user's choice, links and
  // all, as in the sqlite3 shell.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (implicit) flags |= SQLITE_OPEN_NOFOLLOW;
  if (!implicit && strncmp(target, "file:", 5) == 0) flags |= SQLITE_OPEN_URI;

  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(target, &raw, flags, nullptr);
  Connection db(raw);
  if (rc != SQLITE_OK) {
    return Refuse(why, OpenFailure(target, db.get(), rc, flags).c_str());
  }
  if (implicit && (!checked.present || !OpenedTheCheckedFile(checked.descriptors, checked.found))) {
    return Refuse(why, MessageText(Msg::DefaultDatabaseNotOwn, false));
  }

  // Before anything reads the schema: SQLite holds a CHECK constraint, generated column or
  // index expression to trusted_schema only for a function it knows as it reads the schema;
  // one registered later is found when the statement runs, past that test. With
  // trusted_schema off, no part of the database may call rowfeed's own (see
  // RegisterSqliteFunctions).
  if (sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr) != SQLITE_OK ||
      RegisterSqliteFunctions(db.get()) != SQLITE_OK) {
    return Refuse(why, sqlite3_errmsg(db.get()));
  }

  // An empty file is no database yet; opening it would make it one.
  const char* path = sqlite3_db_filename(db.get(), "main");
  struct stat info;
  if (path != nullptr && path[0] != '\0' && stat(path, &info) == 0 && S_ISREG(info.st_mode) &&
      info.st_size == 0) {
    return Refuse(why, CatalogueText(Msg::SqliteEmptyFile, target).c_str());
  }

  if (SetUpSession(db.get(), target, journalMode, why) != 0) return -1;
  if (implicit) {
    const std::string problem = AfterTheRead(checked);
    if (!problem.empty()) return Refuse(why, problem.c_str());
  }
  *opened = std::move(db);
  return 0;
}

}  // namespace rowfeed::client
