#include "csv/record_reader.h"

#include <string.h>

#include "base/messages.h"
#include "csv/file_encoding.h"

namespace rowfeed {

void StartReader(RecordReader& r, const ReaderSettings& settings) {
  r.settings = settings;
  r.shape = FileShape{};
  r.recordNumber = 0;
  r.recordLine = 0;
  r.recordLength = 0;
  r.fault = RecordFault{};
  r.fieldsFilled = 0;
  memset(r.fieldLength, 0, sizeof r.fieldLength);
  memset(r.CsvNameBuffer, 0, sizeof r.CsvNameBuffer);
  memset(r.LineBuffer, 0, sizeof r.LineBuffer);
  // The reader is built zero: emptying each slot is enough, and leaves 700 KB of untouched
  // pages out of the resident set.
  for (char* slot : r.FieldSlots) slot[0] = '\0';
}

namespace {

// Blank lines are not records: a line feed or a NUL as the first byte.
bool IsBlankLine(const char* line) { return line[0] == '\n' || line[0] == '\0'; }

int SlotsReached(const FieldScan& scan) {
  return scan.fields < MaxColumns ? scan.fields : MaxColumns;
}

// Slots the previous record filled and this one does not reach read as empty again.
void ClearSlotsFrom(RecordReader& r, int filled) {
  for (int i = filled; i < r.fieldsFilled; ++i) {
    r.FieldSlots[i][0] = '\0';
    r.fieldLength[i] = 0;
  }
  r.fieldsFilled = filled;
}

// A quoting fault at byte `byte` of file line `line`.
RecordRead QuotingFault(RecordReader& r, RecordRead read, long long line, int byte) {
  r.fault.line = line;
  r.fault.byte = byte;
  return read;
}

// The record in LineBuffer into the slots.
void SplitLoadedRecord(RecordReader& r, int length) {
  FieldScan scan;
  const FieldOut slots{r.FieldSlots, r.fieldLength};
  ScanFields(scan, r.settings.csvQuoting, r.LineBuffer, length, 0, &slots);
  ClearSlotsFrom(r, SlotsReached(scan));
}

}  // namespace

RecordRead ReadRecordLines(RecordReader& r, long long* lineNumber, FieldScan& scan,
                           LineChecks* checks, bool split) {
  const bool quoting = r.settings.csvQuoting;
  // Without --csv the line is the whole record.
  const FieldOut slots{r.FieldSlots, r.fieldLength};
  const FieldOut* const out = split && !quoting ? &slots : nullptr;
  int used = 0;
  scan = FieldScan{};
  r.recordLine = *lineNumber + 1;
  r.recordLength = 0;
  for (;;) {
    ++*lineNumber;
    int length = 0;
    const LineStatus status =
        CsvReadLineWithin(r.stream, r.LineBuffer + used, MaxLineBytes - used, &length);
    if (status == LineStatus::TooLong) return RecordRead::TooLong;
    if (status == LineStatus::ReadError) return RecordRead::ReadError;
    const char* line = r.LineBuffer + used;
    if (checks != nullptr && !CheckPreScanLine(*checks, line, length, *lineNumber))
      return RecordRead::TextRefused;
    if (used == 0 && IsBlankLine(line)) return RecordRead::Passed;
    // The file ends inside a quoted field.
    if (used > 0 && length == 0)
      return QuotingFault(r, RecordRead::OpenQuote, scan.quoteLine, scan.quoteByte);
    const ScanEnd end = ScanFields(scan, quoting, line, length, *lineNumber, out);
    if (out != nullptr) ClearSlotsFrom(r, SlotsReached(scan));
    used += length;
    r.recordLength = used;
    if (end == ScanEnd::Stray)
      return QuotingFault(r, RecordRead::StrayByte, scan.strayLine, scan.strayByte);
    if (end == ScanEnd::Record) return RecordRead::Record;
    if (line[length - 1] != '\n')
      return QuotingFault(r, RecordRead::OpenQuote, scan.quoteLine, scan.quoteByte);
  }
}

void NoteFieldCount(RecordReader& r, const FieldScan& scan, long long record) {
  r.fault.line = r.recordLine;
  r.fault.record = record;
  r.fault.fields = scan.fields;
  r.fault.quote = scan.sawQuote && !r.settings.csvQuoting;
}

RecordRead ReadRecord(RecordReader& r, long long* lineNumber) {
  FieldScan scan;
  const RecordRead read = ReadRecordLines(r, lineNumber, scan, nullptr, true);
  if (read != RecordRead::Record) return read;
  // Skipped records keep their numbers, so that the log numbers every record as the file does.
  ++r.recordNumber;
  if (r.recordNumber <= r.settings.skipRecords) return RecordRead::Passed;
  // The file may have changed since the pre-scan.
  if (scan.fields != r.shape.csvColumnCount) {
    NoteFieldCount(r, scan, r.recordNumber);
    return RecordRead::FieldCount;
  }
  if (r.settings.csvQuoting) SplitLoadedRecord(r, r.recordLength);
  return RecordRead::Record;
}

void SplitRecord(RecordReader& r) { SplitLoadedRecord(r, static_cast<int>(strlen(r.LineBuffer))); }

void SayRecordFault(const RecordReader& r, RecordRead read) {
  const RecordFault& f = r.fault;
  switch (read) {
    case RecordRead::Record:
    case RecordRead::Passed:
    case RecordRead::TextRefused:
      break;
    case RecordRead::TooLong:
      SAY(CsvLineTooLong, r.recordLine);
      break;
    case RecordRead::ReadError:
      SAY(CsvReadFailed);
      break;
    case RecordRead::OpenQuote:
      SAY(CsvOpenQuote, f.line, f.byte);
      break;
    case RecordRead::StrayByte:
      SAY(CsvStrayAfterQuote, f.line, f.byte);
      break;
    case RecordRead::FieldCount:
      SAY(CsvFieldCountDiffers, f.line, f.record, f.fields, r.shape.firstRecordLine,
          r.shape.csvColumnCount);
      if (f.quote) SAY(CsvQuotingHint);
      break;
  }
}

}  // namespace rowfeed
