#include "csv/record_reader.h"

#include <string.h>

#include "base/messages.h"
#include "csv/record_lines.h"

namespace rowfeed {

void StartReader(RecordReader& r, const ReaderSettings& settings) {
  r.settings = settings;
  r.shape = FileShape{};
  r.recordNumber = 0;
  r.recordLine = 0;
  r.recordLength = 0;
  r.fault = RecordFault{};
  r.fieldsFilled = 0;
  r.noLineBreaks = r.noApostrophes = false;
  memset(r.fieldLength, 0, sizeof r.fieldLength);
  memset(r.CsvNameBuffer, 0, sizeof r.CsvNameBuffer);
  memset(r.LineBuffer, 0, sizeof r.LineBuffer);
  // The reader is built zero: emptying each slot is enough, and leaves 700 KB of untouched
  // pages out of the resident set.
  for (char* slot : r.FieldSlots) slot[0] = '\0';
}

namespace {

constexpr int FewBytes = 16;

// The record in LineBuffer into the slots.
void SplitLoadedRecord(RecordReader& r, int length) {
  r.noLineBreaks = r.noApostrophes = false;
  FieldScan scan;
  const FieldOut slots{r.FieldSlots, r.fieldLength};
  ScanFields(scan, RulesOf(r.settings), r.LineBuffer, length, 0, &slots);
  ClearSlotsFrom(r, SlotsReached(scan));
}

}  // namespace

void NoteFieldCount(RecordReader& r, const FieldScan& scan, long long record) {
  r.fault.line = r.recordLine;
  r.fault.record = record;
  r.fault.fields = scan.fields;
  r.fault.quote = scan.sawQuote && !r.settings.csvQuoting;
}

RecordRead ReadRecord(RecordReader& r, long long* lineNumber) {
  r.noLineBreaks = r.noApostrophes = false;
  FieldScan scan;
  const RecordRead read =
      ReadRecordLines(r, lineNumber, scan, true, [](const char*, int, long long) { return true; });
  if (read != RecordRead::Record) return read;
  // The header is no record: --skip counts the records after it.
  if (r.settings.header && r.recordLine == r.shape.headerLine) return RecordRead::Passed;
  // Skipped records keep their numbers, so that the log numbers every record as the file does.
  ++r.recordNumber;
  if (r.recordNumber <= r.settings.skipRecords) return RecordRead::Passed;
  // The file may have changed since the pre-scan.
  if (scan.fields != r.shape.csvColumnCount) {
    NoteFieldCount(r, scan, r.recordNumber);
    return RecordRead::FieldCount;
  }
  if (r.settings.csvQuoting) {
    SplitLoadedRecord(r, r.recordLength);
  } else if (r.recordLength >= FewBytes) {
    // One line, which ends at its first LF: a CR is the only line break it may hold. One look
    // at the record for each spares the builder one at every value (a record of a few bytes
    // has few values to look at).
    const auto length = static_cast<size_t>(r.recordLength);
    r.noLineBreaks = memchr(r.LineBuffer, '\r', length) == nullptr;
    r.noApostrophes = memchr(r.LineBuffer, '\'', length) == nullptr;
  }
  return RecordRead::Record;
}

RecordRead ReadHeader(RecordReader& r) {
  r.noLineBreaks = r.noApostrophes = false;
  if (CsvOpen(r.stream, r.CsvNameBuffer) != 0) return RecordRead::ReadError;
  long long lineNumber = 0;
  FieldScan scan;
  RecordRead read = RecordRead::Passed;
  while (read == RecordRead::Passed && !r.stream.eof) {
    read = ReadRecordLines(r, &lineNumber, scan, true,
                           [](const char*, int, long long) { return true; });
  }
  CsvClose(r.stream);
  if (read != RecordRead::Record) return read == RecordRead::Passed ? RecordRead::ReadError : read;
  if (r.recordLine != r.shape.headerLine || scan.fields != r.shape.headerFields)
    return RecordRead::ReadError;
  if (r.settings.csvQuoting) SplitLoadedRecord(r, r.recordLength);
  const int last = SlotsReached(scan) - 1;
  if (!r.settings.csvQuoting && r.fieldLength[last] > 0 &&
      r.FieldSlots[last][r.fieldLength[last] - 1] == '\n')
    r.FieldSlots[last][--r.fieldLength[last]] = '\0';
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
      // A control byte cannot be seen where the message points: its code is shown.
      if (f.stray < 0x20 || f.stray == 0x7F) {
        SAY(CsvStrayControlAfterQuote, f.line, f.byte, static_cast<unsigned>(f.stray));
      } else {
        SAY(CsvStrayAfterQuote, f.line, f.byte);
      }
      break;
    case RecordRead::MarkInQuotes:
      SAY(CsvMarkInQuotes, f.line, f.byte);
      break;
    case RecordRead::FieldCount:
      SAY(CsvFieldCountDiffers, f.line, f.record, f.fields, r.shape.firstRecordLine,
          r.shape.csvColumnCount);
      if (f.quote) SAY(CsvQuotingHint);
      break;
  }
}

}  // namespace rowfeed
