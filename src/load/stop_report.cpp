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

void PrintInterruptReport(const RunStorage& s) {
  const long long loaded = s.recordNumber > s.skipRecords ? s.recordNumber - s.skipRecords : 0;
  Say(Msg::Interrupted, loaded);
  if (loaded > 0) Say(Msg::InterruptReport, s.stopLine, s.stopRecord, loaded, s.stopRecord);
}

}  // namespace rowfeed
