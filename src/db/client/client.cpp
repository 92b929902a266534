#include "db/client/client.h"

#include <string.h>

namespace rowfeed::client {

namespace {

constexpr const char* NotLoggedOn = "not logged on";

BackendFactory backendFactory = nullptr;

std::unique_ptr<Backend> MakeBackend(const char* serviceName) {
  if (backendFactory != nullptr) return backendFactory(serviceName);
  return IsPostgresService(serviceName) ? MakePostgresBackend() : MakeSqliteBackend();
}

}  // namespace

bool IsPostgresService(const char* serviceName) {
  // An SQLite URI may carry parameters (file:a.db?mode=ro); it is never a libpq string.
  if (strncmp(serviceName, "file:", 5) == 0) return false;
  return strncmp(serviceName, "postgresql://", 13) == 0 ||
         strncmp(serviceName, "postgres://", 11) == 0 || strchr(serviceName, '=') != nullptr;
}

void SetBackendFactory(BackendFactory factory) { backendFactory = factory; }

// The engines start with their first connection; only SQLite's threading is set up front.
int OStartup(int /*mode*/) {
  ConfigureSqliteForOneThread();
  return 0;
}
void OShutdown() {}

int OSession::Open() {
  open_ = true;
  return 0;
}

int OSession::Close() {
  open_ = false;
  return 0;
}

ODatabase::ODatabase() = default;
ODatabase::~ODatabase() {
  if (backend_) backend_->Close();
}

int ODatabase::Open(const char* serviceName, const char* userId, const char* password,
                    int /*options*/) {
  if (backend_) backend_->Close();
  backend_ = MakeBackend(serviceName);
  if (backend_->Open(serviceName, userId, password) != 0) {
    SetError(backend_->ErrorText());
    backend_.reset();
    return -1;
  }
  return 0;
}

int ODatabase::SendStatement(const char* sql, Route route) {
  if (!backend_) {
    SetError(NotLoggedOn);
    return -1;
  }
  const int rc = route == Route::Autocommit ? backend_->Execute(sql) : backend_->BatchExecute(sql);
  if (rc == 0) return 0;
  SetError(backend_->ErrorText());
  return -1;
}

int ODatabase::ExecuteSQL(const char* sql) { return SendStatement(sql, Route::Autocommit); }

int ODatabase::BatchExecuteSQL(const char* sql) { return SendStatement(sql, Route::Batch); }

int ODatabase::BatchCall(int (Backend::*call)()) {
  if (!backend_) {
    SetError(NotLoggedOn);
    return -1;
  }
  if (((*backend_).*call)() == 0) return 0;
  SetError(backend_->ErrorText());
  return -1;
}

int ODatabase::BeginBatch() { return BatchCall(&Backend::BeginBatch); }
int ODatabase::CommitBatch() { return BatchCall(&Backend::CommitBatch); }
int ODatabase::SettleBatches() { return BatchCall(&Backend::SettleBatches); }
int ODatabase::AwaitBatches() { return BatchCall(&Backend::AwaitBatches); }
int ODatabase::RollbackBatches() { return BatchCall(&Backend::RollbackBatches); }

long long ODatabase::BatchFailedAt() const { return backend_ ? backend_->FailedAt() : 0; }
bool ODatabase::BatchFailedItself() const { return backend_ && backend_->FailedItself(); }
bool ODatabase::BatchKeptOpen() const { return backend_ && backend_->BatchKeptOpen(); }

int ODatabase::Close() {
  if (!backend_) return 0;
  if (backend_->Close() != 0) {
    SetError(backend_->ErrorText());
    return -1;
  }
  backend_.reset();
  return 0;
}

const char* ODatabase::GetErrorText() const { return error_.c_str(); }

void ODatabase::SetError(const char* text) { error_ = text; }

ODynaset::ODynaset() = default;
ODynaset::~ODynaset() = default;

int ODynaset::Open(ODatabase& database, const char* sql, int /*options*/,
                   OSnapshotID* /*snapshot*/) {
  rows_.reset();
  if (!database.backend_) {
    database.SetError(NotLoggedOn);
    return -1;
  }
  rows_ = database.backend_->Query(sql);
  if (rows_) return 0;
  database.SetError(database.backend_->ErrorText());
  return -1;
}

int ODynaset::GetFieldCount() const { return rows_ ? rows_->FieldCount() : 0; }

int ODynaset::IsEOF() const { return (!rows_ || rows_->AtEnd()) ? 1 : 0; }

int ODynaset::GetFieldValue(int index, OValue* value) const {
  if (!rows_ || rows_->AtEnd()) return -1;
  value->text_ = rows_->Field(index);
  return 0;
}

int ODynaset::MoveNext(int /*mode*/) {
  if (!rows_ || rows_->AtEnd()) return -1;
  rows_->Next();
  return 0;
}

int ODynaset::Close() {
  rows_.reset();
  return 0;
}

}  // namespace rowfeed::client
