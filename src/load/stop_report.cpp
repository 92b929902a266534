#include "load/stop_report.h"

#include "base/messages.h"

namespace rowfeed {

void EndProgressLine(RunStorage& s) {
  if (s.progressOpen == 0) return;
  SAY(ProgressLineEnd);
  s.progressOpen = 0;
}

void PrintStopReport(const RunStorage& s) {
  const long long resume = s.stopRecord - 1;
  SAY(StopReport, s.stopLine, s.stopRecord, resume - s.skipRecords, resume);
}

void PrintDoubtReport(const RunStorage& s) {
  const long long before = s.stopRecord - 1;
  if (s.doubtLastRecord == s.stopRecord) {
    SAY(DoubtReportOne, s.stopLine, s.stopRecord, before - s.skipRecords);
  } else {
    SAY(DoubtReport, s.stopLine, s.doubtLastLine, s.stopRecord, s.doubtLastRecord,
        before - s.skipRecords);
  }
  SAY(DoubtResume, s.doubtLastRecord, s.doubtLastRecord, before);
  if (s.doubtQuery[0] != '\0') {
    SAY(DoubtQuery, s.doubtQuery);
  } else {
    SAY(DoubtLogAdvice, s.doubtLastRecord);
  }
}

void PrintInterruptReport(const RunStorage& s) {
  const long long loaded = s.recordNumber > s.skipRecords ? s.recordNumber - s.skipRecords : 0;
  SAY(Interrupted, loaded);
  if (loaded > 0) SAY(InterruptReport, s.stopLine, s.stopRecord, loaded, s.stopRecord);
}

}  // namespace rowfeed
