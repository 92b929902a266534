// The engine under the client layer. Nothing above src/db/client sees this interface.
//
// Every method returns its result without printing anything and without throwing. A
// connection has one error text; it is set by every failure and stays as it is until the next
// failure, so a success leaves the text of the last failure (or "" when nothing failed yet).
#pragma once

#include <memory>

namespace rowfeed::client {

// The rows of one query, all fetched when the query ran. Independent of the connection: the
// rows stay readable after the connection has closed.
class ResultRows {
 public:
  virtual ~ResultRows() = default;
  // Fields of every row, fixed for the whole result; at least 0.
  virtual int FieldCount() const = 0;
  // True when no row is current: the result was empty, or Next() has gone past the last row.
  virtual bool AtEnd() const = 0;
  // The text of field `index` of the current row, NUL-terminated; "" for NULL, for an index
  // out of range and when AtEnd(). Never null. The pointer stays valid until the next call of
  // Next() or the destruction of the rows, whichever comes first.
  virtual const char* Field(int index) const = 0;
  // Makes the next row current; does nothing when AtEnd().
  virtual void Next() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Logs on. 0: the connection is open and its session set up. -1: ErrorText() tells why and
  // nothing stays open, no file was created and nothing was written to the database; the
  // backend may be opened again.
  virtual int Open(const char* serviceName, const char* userId, const char* password) = 0;
  // Runs exactly one statement in autocommit. 0: it ran and its effect is committed. -1: it
  // was refused or failed, ErrorText() tells why, and it changed nothing (a text holding a
  // second statement is refused before any of it runs). -1 without a connection.
  virtual int Execute(const char* sql) = 0;
  // Runs one query and fetches all its rows. Non-null: the rows, owned by the caller.
  // nullptr: ErrorText() tells why (also without a connection).
  virtual std::unique_ptr<ResultRows> Query(const char* sql) = 0;
  // Closes the connection. 0: closed, also when it was never open or is already closed.
  // -1: ErrorText() tells why, and the connection stays open (a later Close may succeed).
  virtual int Close() = 0;
  // The text of the last failure, NUL-terminated, without a trailing line feed; never null.
  // Valid until the next call of any other method on this backend.
  virtual const char* ErrorText() const = 0;
};

// Which engine a service name reaches: PostgreSQL for a postgresql:// or postgres:// URI
// or a libpq keyword string (it contains '='), SQLite otherwise (also for every file: URI and
// every name that begins with '/', './' or '../').
bool IsPostgresService(const char* serviceName);

// Backends with no connection yet; they never fail to be made.
std::unique_ptr<Backend> MakeSqliteBackend();
std::unique_ptr<Backend> MakePostgresBackend();
// The program has one thread: SQLite can leave out its global mutexes and memory statistics.
// Called once, before anything else uses SQLite; a later call changes nothing.
void ConfigureSqliteForOneThread();

}  // namespace rowfeed::client
