// A base for the test backends: batches run statement by statement through Execute as they
// are given, and a failed statement leaves its batch open with the statements before it (as
// SQLite does), so that the load's batch path works against any scripted engine.
#pragma once

#include "db/client/backend.h"

namespace testsupport {

class OneByOneBackend : public rowfeed::client::Backend {
 public:
  int BeginBatch() override { return failed_ ? -1 : 0; }
  int BatchExecute(const char* sql) override {
    const long long number = ++given_;
    if (failed_) return -1;
    if (Execute(sql) == 0) return 0;
    failed_ = true;
    failedAt_ = number;
    return -1;
  }
  int CommitBatch() override {
    failed_ = false;  // the statements before a failed one stay and are committed
    return 0;
  }
  int SettleBatches() override { return failed_ ? -1 : 0; }
  int AwaitBatches() override { return failed_ ? -1 : 0; }
  long long FailedAt() const override { return failedAt_; }
  bool FailedItself() const override { return true; }
  bool BatchKeptOpen() const override { return true; }
  int RollbackBatches() override {
    failed_ = false;
    return 0;
  }
  int BatchRefuse(const char* /*why*/) override {
    const long long number = ++given_;
    if (failed_) return -1;
    failed_ = true;
    failedAt_ = number;
    return -1;
  }
  Fate FailedBatchFate() override { return Fate::RolledBack; }
  const char* FateQuery() const override { return ""; }
  bool FailureInDoubt() const override { return false; }
  bool FailureIsOwn() const override { return true; }
  int BeginTrial() override { return Execute("BEGIN"); }
  bool InTransaction() const override { return false; }

 private:
  long long given_ = 0;
  bool failed_ = false;
  long long failedAt_ = 0;
};

}  // namespace testsupport
