// The engine under the client layer. Nothing above src/db/client sees this interface.
#pragma once

#include <memory>

namespace rowfeed::client {

// Rows of one query, all fetched when it ran.
class ResultRows {
 public:
  virtual ~ResultRows() = default;
  virtual int FieldCount() const = 0;
  virtual bool AtEnd() const = 0;
  // Text of field `index` of the current row; "" for NULL or an index out of range.
  virtual const char* Field(int index) const = 0;
  virtual void Next() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // 0 when logged on. On failure ErrorText() tells why.
  virtual int Open(const char* serviceName, const char* userId, const char* password) = 0;
  // Runs exactly one statement in autocommit; 0 when it ran and its effect is committed.
  virtual int Execute(const char* sql) = 0;
  // Runs one query; nullptr on failure (ErrorText() tells why).
  virtual std::unique_ptr<ResultRows> Query(const char* sql) = 0;
  // 0 when closed (also when it was never open).
  virtual int Close() = 0;
  // The last failure on this connection, without a trailing line feed.
  virtual const char* ErrorText() const = 0;
};

// Which engine a service name reaches: PostgreSQL for a postgresql:// or postgres:// URI
// or a libpq keyword string (it contains '='), SQLite otherwise (also for every file: URI).
bool IsPostgresService(const char* serviceName);

std::unique_ptr<Backend> MakeSqliteBackend();
// The program has one thread: SQLite can leave out its global mutexes and memory statistics.
// Called once, before anything else uses SQLite.
void ConfigureSqliteForOneThread();
std::unique_ptr<Backend> MakePostgresBackend();

}  // namespace rowfeed::client
