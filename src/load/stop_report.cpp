#include "load/stop_report.h"

#include "base/messages.h"

namespace rowfeed {

void EndProgressLine(LoadOutcome& o) {
  if (!o.progress.open) return;
  SAY(ProgressLineEnd);
  o.progress.open = false;
}

void PrintStopReport(const LoadOutcome& o, long long skipped, const RejectFiles& rejects) {
  const long long rejected = rejects.count;
  const long long resume = o.stopRecord - 1;
  SAY(StopReport, o.stopLine, o.stopRecord, resume - skipped - rejected, resume);
  SayRejects(rejects);
}

void PrintDoubtReport(const LoadOutcome& o, long long skipped, const RejectFiles& rejects) {
  const long long rejected = rejects.count;
  const long long before = o.stopRecord - 1;
  const long long committed = before - skipped - rejected;
  if (o.doubtLastRecord == o.stopRecord) {
    SAY(DoubtReportOne, o.stopLine, o.stopRecord, committed);
  } else {
    SAY(DoubtReport, o.stopLine, o.doubtLastLine, o.stopRecord, o.doubtLastRecord, committed);
  }
  SAY(DoubtResume, o.doubtLastRecord, o.doubtLastRecord, before);
  if (o.doubtQuery[0] != '\0') {
    SAY(DoubtQuery, o.doubtQuery);
    if (o.doubtOtherServer) SAY(DoubtOtherServer, o.doubtLastRecord);
  } else {
    SAY(DoubtLogAdvice, o.doubtLastRecord);
  }
  SayRejects(rejects);
}

void PrintInterruptReport(const LoadOutcome& o, long long skipped, long long recordsRead,
                          const RejectFiles& rejects) {
  const long long rejected = rejects.count;
  const long long done = recordsRead > skipped ? recordsRead - skipped : 0;
  const long long loaded = done - rejected;
  SAY(Interrupted, loaded);
  if (done > 0) SAY(InterruptReport, o.stopLine, o.stopRecord, loaded, o.stopRecord);
  SayRejects(rejects);
}

}  // namespace rowfeed
