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

void PrintInterruptReport(const RunStorage& s) {
  const long long loaded = s.recordNumber > s.skipRecords ? s.recordNumber - s.skipRecords : 0;
  SAY(Interrupted, loaded);
  if (loaded > 0) SAY(InterruptReport, s.stopLine, s.stopRecord, loaded, s.stopRecord);
}

}  // namespace rowfeed
