// How the record driver's statements run: each in autocommit, in batches of N, or as a check
// that keeps none. The driver walks the records once and asks its policy at each step; any
// policy may reject failing records up to the limit instead of stopping at the first.
#pragma once

#include <type_traits>

#include "base/ending.h"
#include "db/client/client.h"
#include "load/batch.h"
#include "load/check.h"
#include "load/column_note.h"
#include "load/load_outcome.h"
#include "load/rejects.h"
#include "load/statement_log.h"

namespace rowfeed {

// The files the run writes, owned by the run.
struct RunFiles {
  StatementLog log;
  RejectFiles rejects;
  // The columns the statements write, for the line that names the one a failure points at
  // (load/column_note.h); set by the driver.
  const ColumnPlan* columns = nullptr;
};

// The policies' storage, which the run owns: the batches' statements, the check's records in
// flight.
struct PolicyAreas {
  BatchAreas batches;
  CheckWindow check;
};
// Built with nothing written: megabytes of static storage, of which only the pages a run uses
// become resident.
static_assert(std::is_trivially_default_constructible<PolicyAreas>::value, "areas cost pages");

// Every method returns Continue, or how the load ends (its message printed, where it stopped
// in the outcome).
class RecordPolicy {
 public:
  virtual ~RecordPolicy() = default;
  // Before the first record.
  virtual Ending Start(client::ODatabase& database) = 0;
  // Logs (a check logs nothing) and runs the statement of the record at `place`. `row`
  // holds its values: the engine may run it with them bound, which stores the same.
  virtual Ending Run(const RecordPlace& place, const char* statement, int length,
                     const client::Row& row, client::ODatabase& database) = 0;
  // A record whose statement would not fit: it never runs; rejected while the limit allows.
  virtual Ending TooLong(const RecordPlace& place, client::ODatabase& database) = 0;
  // A record whose statement was not built, a value refused for `reason`: as TooLong.
  virtual Ending Refused(const RecordPlace& place, const char* reason,
                         client::ODatabase& database) = 0;
  // Everything given so far has run for good (or, in a check, is taken back), before a message
  // that ends the load: a stop leaves what autocommit leaves.
  virtual Ending Settle(client::ODatabase& database) = 0;
  // A progress block is due: the records before it must have run.
  virtual Ending BeforeBlock(client::ODatabase& database) = 0;
  // After the last record: everything committed; the summary is the driver's, but a check's.
  virtual Ending Finish(client::ODatabase& database) = 0;
  // A stop request between statements: what is open is settled, so that every logged
  // statement has then run. Interrupted, or the ending of a settle that failed.
  virtual Ending Interrupt(client::ODatabase& database) = 0;
  // A check prints no progress bar and no load summary.
  virtual bool Loads() const { return true; }
  // N of --commit-every, and the records of the first transaction that ended sooner, its
  // statements filling the batch area (0: none did).
  virtual long long Every() const { return 1; }
  virtual long long EndedEarly() const { return 0; }
};

// Each statement in autocommit.
class AutocommitPolicy : public RecordPolicy {
 public:
  AutocommitPolicy(RunFiles& files, LoadOutcome& outcome) : files_(files), outcome_(outcome) {}
  Ending Start(client::ODatabase&) override { return Ending::Continue; }
  Ending Run(const RecordPlace& place, const char* statement, int length, const client::Row& row,
             client::ODatabase& database) override;
  Ending TooLong(const RecordPlace& place, client::ODatabase& database) override;
  Ending Refused(const RecordPlace& place, const char* reason,
                 client::ODatabase& database) override;
  Ending Settle(client::ODatabase&) override { return Ending::Continue; }
  Ending BeforeBlock(client::ODatabase&) override { return Ending::Continue; }
  Ending Finish(client::ODatabase&) override { return Ending::Continue; }
  Ending Interrupt(client::ODatabase& database) override;

 private:
  RunFiles& files_;
  LoadOutcome& outcome_;
};

// Transactions of N statements (load/batch.h); a stop names the record whose statement failed,
// which may be earlier than the one in hand.
class BatchPolicy : public AutocommitPolicy {
 public:
  BatchPolicy(RunFiles& files, LoadOutcome& outcome, BatchAreas& areas, long long every);
  Ending Run(const RecordPlace& place, const char* statement, int length, const client::Row& row,
             client::ODatabase& database) override;
  Ending TooLong(const RecordPlace& place, client::ODatabase& database) override;
  Ending Refused(const RecordPlace& place, const char* reason,
                 client::ODatabase& database) override;
  Ending Settle(client::ODatabase& database) override;
  Ending BeforeBlock(client::ODatabase& database) override;
  Ending Finish(client::ODatabase& database) override { return Settle(database); }
  long long Every() const override { return batches_.every; }
  long long EndedEarly() const override { return batches_.endedEarly; }

 private:
  // The ending of a batch step, its stop or doubt moved into the outcome.
  Ending Reported(Ending ending);
  Batches batches_;
  LoadOutcome& outcome_;
};

// Every statement run and taken back (load/check.h).
class CheckPolicy : public RecordPolicy {
 public:
  CheckPolicy(RunFiles& files, CheckWindow& window) : files_(files), window_(window) {}
  Ending Start(client::ODatabase& database) override;
  Ending Run(const RecordPlace& place, const char* statement, int length, const client::Row& row,
             client::ODatabase& database) override;
  Ending TooLong(const RecordPlace& place, client::ODatabase& database) override;
  Ending Refused(const RecordPlace& place, const char* reason,
                 client::ODatabase& database) override;
  Ending Settle(client::ODatabase& database) override;
  Ending BeforeBlock(client::ODatabase&) override { return Ending::Continue; }
  Ending Finish(client::ODatabase& database) override;
  Ending Interrupt(client::ODatabase& database) override;
  bool Loads() const override { return false; }

 private:
  RunFiles& files_;
  CheckWindow& window_;
  Check check_;
};

}  // namespace rowfeed
