#include "load/stop_report.h"

#include "base/messages.h"

namespace rowfeed {

void EndProgressLine(RunStorage& s) {
  if (s.progressOpen == 0) return;
  SAY(ProgressLineEnd);
  s.progressOpen = 0;
}

void PrintStopReport(const RunStorage& s, const RecordReader& reader, long long rejected) {
  const long long resume = s.stopRecord - 1;
  SAY(StopReport, s.stopLine, s.stopRecord, resume - reader.settings.skipRecords - rejected,
      resume);
  if (rejected > 0) SAY(RejectSummary, rejected);
}

void PrintDoubtReport(const RunStorage& s, const RecordReader& reader, long long rejected) {
  const long long before = s.stopRecord - 1;
  const long long committed = before - reader.settings.skipRecords - rejected;
  if (s.doubtLastRecord == s.stopRecord) {
    SAY(DoubtReportOne, s.stopLine, s.stopRecord, committed);
  } else {
    SAY(DoubtReport, s.stopLine, s.doubtLastLine, s.stopRecord, s.doubtLastRecord, committed);
  }
  SAY(DoubtResume, s.doubtLastRecord, s.doubtLastRecord, before);
  if (s.doubtQuery[0] != '\0') {
    SAY(DoubtQuery, s.doubtQuery);
  } else {
    SAY(DoubtLogAdvice, s.doubtLastRecord);
  }
  if (rejected > 0) SAY(RejectSummary, rejected);
}

void PrintInterruptReport(const RunStorage& s, const RecordReader& reader, long long rejected) {
  const long long number = reader.recordNumber;
  const long long skip = reader.settings.skipRecords;
  const long long done = number > skip ? number - skip : 0;
  const long long loaded = done - rejected;
  SAY(Interrupted, loaded);
  if (done > 0) SAY(InterruptReport, s.stopLine, s.stopRecord, loaded, s.stopRecord);
  if (rejected > 0) SAY(RejectSummary, rejected);
}

}  // namespace rowfeed
