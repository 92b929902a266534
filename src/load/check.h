// The check policy of the record driver: every statement of the load run and taken back, to
// learn which records would fail.
#pragma once

#include "base/ending.h"
#include "base/limits.h"
#include "db/client/client.h"
#include "db/column_plan.h"
#include "load/rejects.h"

namespace rowfeed {

// The statements run inside one transaction that is rolled back at the end, each under a
// savepoint so that a failure leaves the ones after it to be tried. Where the engine can, the
// statements are sent ahead and judged as their outcomes come, in file order; a record that
// fails there runs again alone, so that what is printed is its own statement's outcome. Each record
// that would fail is printed (the first MaxReportedFailures, then a count of the rest); with
// rejects allowed it goes to the reject files too, and one more than they allow ends the check.
// Where the engine judges statements later (see ODatabase::TrialGiveSQL), the records given
// and not yet judged wait, the oldest at `head`: a failure makes the ones after it (or the
// oldest too) void, to be given again. Storage the run owns; need not be zero-filled: only the
// pages a check uses become resident, the row and the text of a short statement on the first
// of its slot.
constexpr int CheckWindowSlots = 256;
struct CheckWaiting {
  RecordPlace place;
  int length;
  client::Row row;
  // The text (NUL-terminated), then the row's bytes: never more than the text.
  char statement[2 * StatementBufferSize];
};
struct CheckWindow {
  int head;
  int kept;   // records waiting
  int given;  // of them, the oldest ones given to the engine (the rest: to be given)
  CheckWaiting slot[CheckWindowSlots];
};

struct Check {
  CheckWindow* window = nullptr;
  long long checked = 0;
  long long failed = 0;
  RejectFiles* rejects = nullptr;
  const ColumnPlan* columns = nullptr;  // for the line naming a failure's column
  int depth = 0;  // records the engine takes ahead of their verdicts; 0: each runs alone
};

// Opens the check's transaction; records judged later wait in `window`. Continue, or
// ErrorLineCloseAll.
Ending StartCheck(Check& c, RejectFiles& rejects, CheckWindow& window, client::ODatabase& database);

// Runs the statement of the record at `place` and takes it back. Continue, CloseAll when the
// check ends here (its message printed, nothing kept), ErrorLineCloseAll when the transaction
// itself failed, Stop when a reject file could not be written.
// `length` and `row` as for RunInBatch: bound where the engine can (SQLite), with the
// same outcome as the text.
Ending CheckStatement(Check& c, const RecordPlace& place, const char* statement, int length,
                      const client::Row& row, client::ODatabase& database);

// A record whose statement would not fit: it fails without running. As CheckStatement.
Ending CheckTooLong(Check& c, const RecordPlace& place, client::ODatabase& database);
// A record whose value was refused for `reason` before its statement was built: as a statement
// too long.
Ending CheckRefused(Check& c, const RecordPlace& place, const char* reason,
                    client::ODatabase& database);

// Ends the transaction, taking everything back. With `interrupted` the check says so and
// ends with CloseAll; otherwise it prints the summary: Continue when every record would load
// or every one that would not is rejected; CloseAll when some would not; ErrorLineCloseAll
// when the transaction itself failed (nothing stays: the close takes it back).
Ending EndCheck(Check& c, bool interrupted, client::ODatabase& database);

// Before the driver's own message that ends the check: the records given so far are judged
// (their failures printed as CheckStatement prints them), then the transaction is taken back.
// Continue, or the ending of a record as for CheckStatement.
Ending SettleCheck(Check& c, client::ODatabase& database);

// Takes the check's transaction back after the driver's own message.
void AbandonCheck(client::ODatabase& database);

}  // namespace rowfeed
