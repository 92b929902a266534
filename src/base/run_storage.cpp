#include "base/run_storage.h"

#include <string.h>

namespace rowfeed {

void ResetCounters(RunStorage& s) {
  s.lineCount = 0;
  s.csvColumnCount = 0;
  s.recordNumber = 0;
  s.skipRecords = 0;
  s.recordTotal = 0;
  s.progressTotal = 0;
  s.fieldsFilled = 0;
  s.csvQuoting = 0;
  s.encodingGiven = 0;
  s.firstRecordLine = 0;
  s.recordLine = 0;
  s.recordLength = 0;
  s.faultLine = 0;
  s.faultByte = 0;
  s.faultRecord = 0;
  s.faultFields = 0;
  s.faultQuote = 0;
}

void ZeroFillStorage(RunStorage& s) {
  memset(s.CsvNameBuffer, 0, sizeof s.CsvNameBuffer);
  // The run's storage is static and so zero from the start: emptying each slot is enough,
  // and leaves 700 KB of untouched pages out of the resident set.
  for (char* slot : s.FieldSlots) slot[0] = '\0';
  memset(s.fieldLength, 0, sizeof s.fieldLength);
  memset(s.StatementBuffer, 0, sizeof s.StatementBuffer);
  memset(s.LineBuffer, 0, sizeof s.LineBuffer);
}

}  // namespace rowfeed
