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

// The bound form of the statement in hand, and the texts it points into.
struct Binding {
  BoundStatement bound;
  StatementValues utf8Spans;      // the spans in the UTF-8 text of a converted statement
  char utf8Text[EngineTextSize];  // that text
  char values[EngineTextSize];    // quoted values whose apostrophes were doubled
};

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A bare literal as the engines read it: Integer with its value when it is digits alone (a
// sign before them) and fits 64 bits, as SQLite and PostgreSQL type such a literal; Number for
// any other numeric literal; false for a text that is no numeric literal.
bool ClassifyBare(const char* v, int n, BoundValue* out) {
  int i = 0;
  const bool negative = n > 0 && v[0] == '-';
  if (n > 0 && (v[0] == '+' || v[0] == '-')) ++i;
  const int digitsStart = i;
  while (i < n && IsDigit(v[i])) ++i;
  if (i == n && i > digitsStart) {
    unsigned long long magnitude = 0;
    const unsigned long long limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    bool fits = true;
    for (int k = digitsStart; k < n && fits; ++k) {
      const unsigned digit = static_cast<unsigned>(v[k] - '0');
      if (magnitude > (limit - digit) / 10) fits = false;
      else magnitude = magnitude * 10 + digit;
    }
    if (fits) {
      out->kind = BoundValue::Integer;
      out->integer =
          negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
      return true;
    }
    out->kind = BoundValue::Number;
    return true;
  }
  // digits, a point, digits (one side at least), then an exponent perhaps.
  int digits = i - digitsStart;
  if (i < n && v[i] == '.') {
    ++i;
    while (i < n && IsDigit(v[i])) {
      ++i;
      ++digits;
    }
  }
  if (digits == 0) return false;
  if (i < n && (v[i] == 'e' || v[i] == 'E')) {
    ++i;
    if (i < n && (v[i] == '+' || v[i] == '-')) ++i;
    const int exponentStart = i;
    while (i < n && IsDigit(v[i])) ++i;
    if (i == exponentStart) return false;
  }
  if (i != n) return false;
  out->kind = BoundValue::Number;
  return true;
}

}  // namespace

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
  const int rc =
      route == Route::Autocommit ? backend_->Execute(text) : backend_->BatchExecute(text);
  if (rc == 0) return 0;
  SetError(backend_->ErrorText());
  return -1;
}

int ODatabase::ExecuteSQL(const char* sql) { return SendStatement(sql, Route::Autocommit); }

int ODatabase::BatchExecuteSQL(const char* sql) { return SendStatement(sql, Route::Batch); }

int ODatabase::ExecuteSQL(const char* sql, int length, const StatementValues& values) {
  return SendBound(sql, length, values, Route::Autocommit);
}

int ODatabase::BatchExecuteSQL(const char* sql, int length, const StatementValues& values) {
  return SendBound(sql, length, values, Route::Batch);
}

int ODatabase::SendBound(const char* sql, int length, const StatementValues& values, Route route) {
  if (!backend_) {
    SetError(NotLoggedOn);
    return -1;
  }
  if (!binding_) binding_ = std::make_unique<Binding>();
  Binding& b = *binding_;
  const char* text = sql;
  const StatementValues* spans = &values;
  if (Conversions().file != Encoding::Utf8) {
    if (!ConvertPieces(sql, length, values)) return SendStatement(sql, route);
    text = b.utf8Text;
    length = b.bound.length;
    spans = &b.utf8Spans;
  }
  if (!TakeValues(text, length, *spans)) return SendStatement(sql, route);
  const int rc = route == Route::Autocommit ? backend_->ExecuteBound(b.bound)
                                            : backend_->BatchExecuteBound(b.bound);
  if (rc == 0) return 0;
  SetError(backend_->ErrorText());
  return -1;
}

bool ODatabase::ConvertPieces(const char* sql, int length, const StatementValues& values) {
  Codec& c = Conversions();
  Binding& b = *binding_;
  if (c.toEngine.handle == nullptr) return false;
  int used = 0;
  int done = 0;  // bytes of `sql` converted
  // Piece k < count is the text before value k, then the value; the last is the rest.
  auto put = [&](int end) {
    int n = 0;
    int bad = 0;
    if (Convert(c.toEngine, sql + done, end - done, b.utf8Text + used,
                static_cast<int>(sizeof b.utf8Text) - used, &n, &bad) != Conversion::Ok) {
      return false;
    }
    used += n;
    done = end;
    return true;
  };
  if (values.count < 0 || values.count > MaxColumns) return false;
  for (int i = 0; i < values.count; ++i) {
    const ValueSpan& v = values.span[i];
    if (v.offset < done || v.length < 0 || v.offset + v.length > length) return false;
    if (!put(v.offset)) return false;
    const int start = used;
    if (!put(v.offset + v.length)) return false;
    b.utf8Spans.span[i] = {start, used - start, v.token};
  }
  if (!put(length)) return false;
  b.utf8Spans.count = values.count;
  b.bound.length = used;
  return true;
}

bool ODatabase::TakeValues(const char* text, int length, const StatementValues& values) {
  Binding& b = *binding_;
  BoundStatement& s = b.bound;
  if (values.count < 0 || values.count > MaxColumns) return false;
  s.sql = text;
  s.length = length;
  s.count = values.count;
  int end = 0;   // of the token before
  int kept = 0;  // bytes of b.values in use
  for (int i = 0; i < values.count; ++i) {
    const ValueSpan& span = values.span[i];
    if (span.offset < end || span.length < 0 || span.offset + span.length > length) return false;
    const char* token = text + span.offset;
    BoundValue& v = s.value[i];
    v.offset = span.offset;
    v.length = span.length;
    v.text = token;
    v.textLength = span.length;
    v.integer = 0;
    switch (span.token) {
      case ValueToken::Null:
        if (span.length != 4 || memcmp(token, "NULL", 4) != 0) return false;
        v.kind = BoundValue::Null;
        break;
      case ValueToken::Bare:
        if (!ClassifyBare(token, span.length, &v)) return false;
        break;
      case ValueToken::Quoted: {
        if (span.length < 2 || token[0] != '\'' || token[span.length - 1] != '\'') return false;
        const char* inner = token + 1;
        const int n = span.length - 2;
        v.kind = BoundValue::Text;
        v.text = inner;
        v.textLength = n;
        if (memchr(inner, '\'', static_cast<size_t>(n)) == nullptr) break;
        // Each apostrophe of the value is written twice; the value has it once.
        char* out = b.values + kept;
        int m = 0;
        for (int k = 0; k < n; ++k) {
          out[m++] = inner[k];
          if (inner[k] == '\'') {
            if (k + 1 >= n || inner[k + 1] != '\'') return false;
            ++k;
          }
        }
        v.text = out;
        v.textLength = m;
        kept += m;
        break;
      }
    }
    end = span.offset + span.length;
  }
  return true;
}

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

bool ODatabase::BatchFailedAsWhole() const { return backend_ && backend_->FailedAsWhole(); }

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
