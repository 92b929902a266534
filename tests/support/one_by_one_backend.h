// A base for the test backends: batches run statement by statement through Execute as they
// are given, and a failed statement leaves its batch open with the statements before it (as
// SQLite does), so that the load's batch path works against any scripted engine.
#pragma once

#include <string>

#include "db/client/backend.h"
#include "db/client/failure.h"

namespace testsupport {

class OneByOneBackend : public rowfeed::client::Backend {
 public:
  int BeginBatch() override { return failed_ ? -1 : 0; }
  int BatchExecute(const char* sql) override {
    const long long number = ++given_;
    if (failed_) return -1;
    if (Execute(sql) == 0) return 0;
    return FailAt(number);
  }
  int CommitBatch() override {
    failed_ = false;  // the statements before a failed one stay and are committed
    return 0;
  }
  int SettleBatches() override { return failed_ ? -1 : 0; }
  int AwaitBatches() override { return failed_ ? -1 : 0; }
  const rowfeed::client::Failure& LastFailure() const override { return failure_; }
  int RollbackBatches() override {
    failed_ = false;
    return 0;
  }
  int BatchRefuse(const char* /*why*/) override {
    const long long number = ++given_;
    if (failed_) return -1;
    return FailAt(number);
  }
  Fate SettleFate() override { return Fate::RolledBack; }
  int BeginTrial() override { return Execute("BEGIN"); }
  bool InTransaction() const override { return false; }

 protected:
  // Every failure is the statement's own, with `text`.
  int Fail(const std::string& text) {
    failure_.Restart(rowfeed::client::Blame::Record);
    failure_.text = text;
    return -1;
  }

 private:
  // Statement `number` failed, the ones before it kept; the text stays the last failure's.
  int FailAt(long long number) {
    failed_ = true;
    failure_.RestartAt(rowfeed::client::Blame::Record, number, true);
    failure_.keptOpen = true;
    return -1;
  }

  rowfeed::client::Failure failure_;
  long long given_ = 0;
  bool failed_ = false;
};

}  // namespace testsupport
