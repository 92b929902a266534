#include "fake_backend.h"

#include <memory>

#include "db/client/backend.h"
#include "db/client/client.h"
#include "one_by_one_backend.h"

namespace testsupport {

namespace {

using rowfeed::client::Backend;
using rowfeed::client::ResultRows;

FakeScript* current = nullptr;

class FakeRows : public ResultRows {
 public:
  FakeRows(int fieldCount, std::vector<std::vector<std::string>> rows)
      : fieldCount_(fieldCount), rows_(std::move(rows)) {}
  int FieldCount() const override { return fieldCount_; }
  bool AtEnd() const override { return next_ >= rows_.size(); }
  // A short row reads as blanks past its end; the pointer returned lives no longer than this
  // object.
  const char* Field(int index) const override {
    if (AtEnd() || index < 0 || static_cast<size_t>(index) >= rows_[next_].size()) return "";
    return rows_[next_][static_cast<size_t>(index)].c_str();
  }
  void Next() override {
    if (!AtEnd()) ++next_;
  }

 private:
  int fieldCount_;
  std::vector<std::vector<std::string>> rows_;
  size_t next_ = 0;
};

class FakeBackend : public OneByOneBackend {
 public:
  explicit FakeBackend(FakeScript& script) : script_(script) {}

  int Open(const char*, const char*, const char*) override {
    ++script_.opens;
    if (!script_.openError.empty()) return Fail(script_.openError);
    return 0;
  }
  int Execute(const char* sql) override {
    script_.executed.emplace_back(sql);
    if (static_cast<int>(script_.executed.size()) == script_.failExecuteOnCall)
      return Fail(script_.executeError);
    return 0;
  }
  std::unique_ptr<ResultRows> Query(const char* sql) override {
    script_.queries.emplace_back(sql);
    if (!script_.queryError.empty()) {
      Fail(script_.queryError);
      return nullptr;
    }
    return std::make_unique<FakeRows>(script_.fieldCount, script_.rows);
  }
  int Close() override {
    ++script_.closes;
    if (!script_.closeError.empty()) return Fail(script_.closeError);
    return 0;
  }

 private:
  FakeScript& script_;
};

std::unique_ptr<Backend> MakeFake(const char*) { return std::make_unique<FakeBackend>(*current); }

}  // namespace

std::unique_ptr<Backend> MakeFakeBackend(FakeScript& script) {
  return std::make_unique<FakeBackend>(script);
}

void UseFakeBackend(FakeScript& script) {
  current = &script;
  rowfeed::client::SetBackendFactory(MakeFake);
}

void UseEngines() {
  // Dropped before the pointer is cleared, since MakeFake dereferences it unchecked.
  rowfeed::client::SetBackendFactory(nullptr);
  current = nullptr;
}

}  // namespace testsupport
