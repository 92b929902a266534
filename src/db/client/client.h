// The database client layer: the operations the program calls, over one backend per engine.
// int results: 0 for success, anything else for failure.
#pragma once

#include <memory>
#include <string>

#include "db/client/backend.h"

namespace rowfeed::client {

class ODynaset;

int OStartup(int mode);
void OShutdown();

class OSession {
 public:
  int Open();
  int Close();

 private:
  bool open_ = false;
};

class ODatabase {
 public:
  ODatabase();
  ~ODatabase();
  ODatabase(const ODatabase&) = delete;
  ODatabase& operator=(const ODatabase&) = delete;

  int Open(const char* serviceName, const char* userId, const char* password, int options);
  int ExecuteSQL(const char* sql);
  int Close();
  // Text of the last failure on this connection, whichever object failed.
  const char* GetErrorText() const;

 private:
  friend class ODynaset;
  void SetError(const char* text);

  std::unique_ptr<Backend> backend_;
  std::string error_;
};

struct OSnapshotID;

class OValue {
 public:
  operator const char*() const { return text_.c_str(); }

 private:
  friend class ODynaset;
  std::string text_;
};

class ODynaset {
 public:
  ODynaset();
  ~ODynaset();
  ODynaset(const ODynaset&) = delete;
  ODynaset& operator=(const ODynaset&) = delete;

  int Open(ODatabase& database, const char* sql, int options, OSnapshotID* snapshot);
  int GetFieldCount() const;
  int IsEOF() const;
  int GetFieldValue(int index, OValue* value) const;
  int MoveNext(int mode);
  int Close();

 private:
  std::unique_ptr<ResultRows> rows_;
};

// The error line: the connection's error text and a line feed.
void PrintErrorLine(const ODatabase& database);

// Close sequences; 0 when every step ran, -1 when one failed (its error line is printed).
int CloseConnection(OSession& session, ODatabase& database);
int CloseAll(OSession& session, ODynaset& dynaset, ODatabase& database);

}  // namespace rowfeed::client
