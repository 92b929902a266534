#include "db/client/client.h"

#include <string.h>

#include "base/encoding.h"
#include "base/limits.h"
#include "db/client/postgres_conninfo.h"

namespace rowfeed::client {

namespace {

constexpr const char* NotLoggedOn = "not logged on";

BackendFactory backendFactory = nullptr;

std::unique_ptr<Backend> MakeBackend(const char* serviceName) {
  if (backendFactory != nullptr) return backendFactory(serviceName);
  return EngineFor(serviceName).makeBackend();
}

}  // namespace

// The one place where text crosses between the program's encoding and the engines' UTF-8.
// Both engines get the same UTF-8 text from the same converter, so the same file stores the
// same characters in either.
struct Codec {
  Encoding file = Encoding::Utf8;
  Encoding console = Encoding::Utf8;
  Converter toEngine;    // the file's encoding to UTF-8; not opened for a UTF-8 file
  Converter fromEngine;  // UTF-8 to the file's encoding
  Converter toConsole;   // UTF-8 to the console's encoding
  bool opened = false;
  char engineText[EngineTextSize];

  ~Codec() {
    CloseConverter(toEngine);
    CloseConverter(fromEngine);
    CloseConverter(toConsole);
  }
};

const Engine& EngineFor(const char* serviceName) {
  static const Engine postgres{"PostgreSQL", MakePostgresBackend, pg::CutServicePasswords};
  static const Engine sqlite{"SQLite", MakeSqliteBackend, nullptr};
  return pg::IsPostgresService(serviceName) ? postgres : sqlite;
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

Codec& ODatabase::Conversions() {
  if (!codec_) codec_ = std::make_unique<Codec>();
  Codec& c = *codec_;
  if (!c.opened || c.file != FileEncoding() || c.console != ConsoleEncoding()) {
    c.file = FileEncoding();
    c.console = ConsoleEncoding();
    // glibc's iconv has all three; a failed open leaves the handle empty, checked at use.
    CloseConverter(c.toEngine);
    if (c.file != Encoding::Utf8) OpenConverter(c.toEngine, c.file, Encoding::Utf8);
    OpenConverter(c.fromEngine, Encoding::Utf8, c.file);
    OpenConverter(c.toConsole, Encoding::Utf8, c.console);
    c.opened = true;
  }
  return c;
}

const char* ODatabase::ForEngine(const char* text, bool check) {
  Codec& c = Conversions();
  // A UTF-8 file's statements go as they are: the pre-scan has checked their text.
  if (c.file == Encoding::Utf8 && !check) return text;
  const int n = static_cast<int>(strlen(text));
  int bad = 0;
  if (c.file == Encoding::Utf8) {
    if (IsValidText(Encoding::Utf8, text, n, &bad)) return text;
  } else if (c.toEngine.handle == nullptr) {
    refused_ = "no conversion from the file's encoding to UTF-8 is available";
    SetError(refused_.c_str());
    return nullptr;
  } else {
    int length = 0;
    switch (Convert(c.toEngine, text, n, c.engineText, sizeof c.engineText, &length, &bad)) {
      case Conversion::Ok:
        return c.engineText;
      case Conversion::TooLong:
        refused_ = "the statement is too long to be converted to UTF-8";
        SetError(refused_.c_str());
        return nullptr;
      case Conversion::Invalid:
        break;
    }
  }
  refused_ = "the statement is not ";
  refused_ += EncodingName(c.file);
  refused_ += " text from byte " + std::to_string(bad + 1);
  SetError(refused_.c_str());
  return nullptr;
}

void ODatabase::FromEngine(const char* text, std::string* out) {
  Codec& c = Conversions();
  const int n = static_cast<int>(strlen(text));
  if (c.fromEngine.handle == nullptr) {
    out->assign(text);
    return;
  }
  // UTF-8 never grows in CP932 or EUC-JP, and '?' replaces a whole character.
  out->resize(static_cast<size_t>(n) + 1);
  int length = 0;
  ConvertLossy(c.fromEngine, text, n, &(*out)[0], n + 1, &length);
  out->resize(static_cast<size_t>(length));
}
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
  const char* text = ForEngine(sql, false);
  if (text == nullptr) {
    if (route == Route::Autocommit) return -1;
    backend_->BatchRefuse(refused_.c_str());
    SetError(backend_->ErrorText());
    return -1;
  }
  const int rc = route == Route::Autocommit ? backend_->Execute(text) : backend_->BatchExecute(text);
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

ODatabase::Fate ODatabase::BatchFailedFate() {
  return backend_ ? backend_->FailedBatchFate() : Fate::RolledBack;
}
const char* ODatabase::BatchFateQuery() const { return backend_ ? backend_->FateQuery() : ""; }
bool ODatabase::FailureInDoubt() const { return backend_ && backend_->FailureInDoubt(); }
bool ODatabase::FailureIsOwn() const { return backend_ && backend_->FailureIsOwn(); }
int ODatabase::BeginTrial() { return BatchCall(&Backend::BeginTrial); }
bool ODatabase::InTransaction() const { return backend_ && backend_->InTransaction(); }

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

void ODatabase::SetError(const char* text) {
  Codec& c = Conversions();
  const int n = static_cast<int>(strlen(text));
  if (c.toConsole.handle == nullptr) {
    error_ = text;
    return;
  }
  // UTF-8 to CP932 never grows; to UTF-8 it only turns invalid bytes into '?'.
  error_.resize(static_cast<size_t>(n) + 1);
  int length = 0;
  ConvertLossy(c.toConsole, text, n, &error_[0], n + 1, &length);
  error_.resize(static_cast<size_t>(length));
}

ODynaset::ODynaset() = default;
ODynaset::~ODynaset() = default;

int ODynaset::Open(ODatabase& database, const char* sql, int /*options*/,
                   OSnapshotID* /*snapshot*/) {
  rows_.reset();
  if (!database.backend_) {
    database.SetError(NotLoggedOn);
    return -1;
  }
  const char* text = database.ForEngine(sql, true);
  if (text == nullptr) return -1;
  rows_ = database.backend_->Query(text);
  database_ = &database;
  if (rows_) return 0;
  database.SetError(database.backend_->ErrorText());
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
