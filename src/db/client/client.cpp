#include "db/client/client.h"

#include <stdio.h>

#include <memory>
#include <string>

#include "db/client/backend.h"
#include "db/client/binding.h"
#include "db/client/codec.h"

namespace rowfeed::client {

namespace {

constexpr const char* NotLoggedOn = "not logged on";

}  // namespace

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

Codec& ODatabase::Conversions() {
  if (!codec_) codec_ = std::make_unique<Codec>();
  codec_->Follow();
  return *codec_;
}

const char* ODatabase::ForEngine(const char* text, bool check) {
  const char* converted = Conversions().ToEngine(text, check, &refused_);
  if (converted == nullptr) SetError(Blame::Record, refused_.c_str());
  return converted;
}

void ODatabase::FromEngine(const char* text, std::string* out) {
  Conversions().FromEngine(text, out);
}

ODatabase::~ODatabase() {
  if (backend_) backend_->Close();
}

int ODatabase::Open(const char* serviceName, const char* userId, const char* password,
                    int /*options*/) {
  if (backend_) backend_->Close();
  backend_ = MakeBackend(serviceName);
  if (backend_->Open(serviceName, userId, password) != 0) {
    TakeFailure();
    backend_.reset();
    return -1;
  }
  return 0;
}

int ODatabase::SendStatement(const char* sql, Route route) {
  if (!backend_) {
    SetError(Blame::Every, NotLoggedOn);
    return -1;
  }
  const char* text = ForEngine(sql, false);
  if (text == nullptr) {
    if (route == Route::Autocommit) return -1;
    backend_->BatchRefuse(refused_.c_str());
    TakeFailure();
    return -1;
  }
  const int rc =
      route == Route::Autocommit ? backend_->Execute(text) : backend_->BatchExecute(text);
  if (rc == 0) return 0;
  TakeFailure();
  return -1;
}

int ODatabase::ExecuteSQL(const char* sql) { return SendStatement(sql, Route::Autocommit); }

int ODatabase::ExecuteKeptSQL(const char* sql) {
  if (!backend_) {
    SetError(Blame::Every, NotLoggedOn);
    return -1;
  }
  // ASCII reads the same in every file encoding and in UTF-8: nothing to convert.
  if (backend_->ExecuteKept(sql) == 0) return 0;
  TakeFailure();
  return -1;
}

int ODatabase::BatchExecuteSQL(const char* sql) { return SendStatement(sql, Route::Batch); }

int ODatabase::ExecuteSQL(const char* sql, int length, const Row& row) {
  return SendBound(sql, length, row, Route::Autocommit);
}

int ODatabase::BatchExecuteSQL(const char* sql, int length, const Row& row) {
  return SendBound(sql, length, row, Route::Batch);
}

bool ODatabase::Bind(const char* sql, int length, const Row& row) {
  if (!binding_) binding_ = std::make_unique<Binding>();
  return BindRow(sql, length, row, Conversions(), *binding_);
}

int ODatabase::SendBound(const char* sql, int length, const Row& row, Route route) {
  if (!backend_) {
    SetError(Blame::Every, NotLoggedOn);
    return -1;
  }
  if (!Bind(sql, length, row)) return SendStatement(sql, route);
  const BoundStatement& bound = binding_->bound;
  const int rc = route == Route::Autocommit ? backend_->ExecuteBound(bound)
                                            : backend_->BatchExecuteBound(bound);
  if (rc == 0) return 0;
  TakeFailure();
  return -1;
}

LineBreakForm ODatabase::LineBreaks() const {
  return backend_ ? backend_->LineBreaks() : LineBreakForm::Concatenated;
}

int ODatabase::TrialDepth() const { return backend_ ? backend_->TrialDepth() : 0; }

int ODatabase::TrialGiveSQL(const char* sql, int length, const Row& row) {
  if (!backend_) return 1;
  int rc;
  if (Bind(sql, length, row)) {
    rc = backend_->TrialGiveBound(binding_->bound);
  } else {
    // A text this layer refuses is refused by ExecuteSQL, with its own error.
    const char* text = ForEngine(sql, false);
    if (text == nullptr) return 1;
    rc = backend_->TrialGive(text);
  }
  if (rc < 0) TakeFailure();
  return rc;
}

ODatabase::Verdict ODatabase::TrialJudge(bool wait) {
  if (!backend_) return Verdict::Pending;
  const Verdict v = backend_->TrialJudge(wait);
  if (v == Verdict::Broken) TakeFailure();
  return v;
}

void ODatabase::EndTrialStatements() {
  if (backend_) backend_->EndTrialStatements();
}

int ODatabase::BatchCall(int (Backend::*call)()) {
  if (!backend_) {
    SetError(Blame::Every, NotLoggedOn);
    return -1;
  }
  if (((*backend_).*call)() == 0) return 0;
  TakeFailure();
  return -1;
}

int ODatabase::BeginBatch() { return BatchCall(&Backend::BeginBatch); }
int ODatabase::CommitBatch() { return BatchCall(&Backend::CommitBatch); }
int ODatabase::SettleBatches() { return BatchCall(&Backend::SettleBatches); }
int ODatabase::AwaitBatches() { return BatchCall(&Backend::AwaitBatches); }
int ODatabase::RollbackBatches() { return BatchCall(&Backend::RollbackBatches); }

ODatabase::Fate ODatabase::SettleFate() {
  failure_.settleQuery[0] = '\0';
  failure_.otherServer = false;
  if (!backend_) return Fate::RolledBack;
  const Fate fate = backend_->SettleFate();
  snprintf(failure_.settleQuery, sizeof failure_.settleQuery, "%s",
           backend_->LastFailure().settleQuery);
  failure_.otherServer = backend_->LastFailure().otherServer;
  return fate;
}
void ODatabase::TakeTextsError(const char* sql) {
  if (!backend_ || !failure_.askText) return;
  const char* text = ForEngine(sql, false);
  if (text == nullptr) return;
  backend_->TakeTextsError(text);
  TakeFailure();
}

int ODatabase::BeginTrial() { return BatchCall(&Backend::BeginTrial); }
bool ODatabase::InTransaction() const { return backend_ && backend_->InTransaction(); }

int ODatabase::Close() {
  if (!backend_) return 0;
  if (backend_->Close() != 0) {
    TakeFailure();
    return -1;
  }
  backend_.reset();
  return 0;
}

const char* ODatabase::GetErrorText() const { return failure_.text.c_str(); }

int ODatabase::FailedColumn(const char* sql, int length, const Row& row) {
  if (!backend_ || !backendFailure_ || !Bind(sql, length, row)) return -1;
  const int column = backend_->FailedColumn(binding_->bound);
  return column < row.count ? column : -1;
}

void ODatabase::AddToErrorText(const char* line) {
  failure_.text += '\n';
  failure_.text += line;
}

void ODatabase::SetError(Blame blame, const char* text) {
  failure_.Restart(blame);
  backendFailure_ = false;
  Conversions().ToConsole(text, &failure_.text);
}

void ODatabase::TakeFailure() {
  const Failure& from = backend_->LastFailure();
  failure_.CopyAllButText(from);
  backendFailure_ = true;
  Conversions().ToConsole(from.text.c_str(), &failure_.text);
  failure_.columnName.clear();
  if (!from.columnName.empty()) FromEngine(from.columnName.c_str(), &failure_.columnName);
}

ODynaset::ODynaset() = default;
ODynaset::~ODynaset() = default;

int ODynaset::Open(ODatabase& database, const char* sql, int /*options*/,
                   OSnapshotID* /*snapshot*/) {
  rows_.reset();
  if (!database.backend_) {
    database.SetError(Blame::Every, NotLoggedOn);
    return -1;
  }
  const char* text = database.ForEngine(sql, true);
  if (text == nullptr) return -1;
  rows_ = database.backend_->Query(text);
  database_ = &database;
  if (rows_) return 0;
  database.TakeFailure();
  return -1;
}

int ODynaset::GetFieldCount() const { return rows_ ? rows_->FieldCount() : 0; }

int ODynaset::IsEOF() const { return (!rows_ || rows_->AtEnd()) ? 1 : 0; }

int ODynaset::GetFieldValue(int index, OValue* value) const {
  if (!rows_ || rows_->AtEnd()) return -1;
  database_->FromEngine(rows_->Field(index), &value->text_);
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
