#include "load/stop_report.h"

#include "base/messages.h"

namespace rowfeed {

void EndProgressLine(RunStorage& s) {
  if (s.progressOpen == 0) return;
  Say(Msg::ProgressLineEnd);
  s.progressOpen = 0;
}

void PrintStopReport(const RunStorage& s) {
  const long long resume = s.stopRecord - 1;
  Say(Msg::StopReport, s.stopLine, s.stopRecord, resume - s.skipRecords, resume);
}

void PrintDoubtReport(const RunStorage& s) {
  const long long before = s.stopRecord - 1;
  if (s.doubtLastRecord == s.stopRecord) {
    Say(Msg::DoubtReportOne, s.stopLine, s.stopRecord, before - s.skipRecords);
  } else {
    Say(Msg::DoubtReport, s.stopLine, s.doubtLastLine, s.stopRecord, s.doubtLastRecord,
        before - s.skipRecords);
  }
  Say(Msg::DoubtResume, s.doubtLastRecord, s.doubtLastRecord, before);
  if (s.doubtQuery[0] != '\0') {
    Say(Msg::DoubtQuery, s.doubtQuery);
  } else {
    Say(Msg::DoubtLogAdvice, s.doubtLastRecord);
  }
}

void PrintInterruptReport(const RunStorage& s) {
  const long long loaded = s.recordNumber > s.skipRecords ? s.recordNumber - s.skipRecords : 0;
  Say(Msg::Interrupted, loaded);
  if (loaded > 0) Say(Msg::InterruptReport, s.stopLine, s.stopRecord, loaded, s.stopRecord);
}

}  // namespace rowfeed
