#include "csv/pre_scan.h"

#include <string.h>

#include "base/encoding.h"
#include "base/interrupt.h"
#include "base/messages.h"
#include "csv/file_encoding.h"
#include "csv/record_lines.h"

namespace rowfeed {

void SayOpenFailed(const char* name, int error) {
  // The classic line first: scripts may read it.
  SAY(CsvNameInvalid);
  SAY(CsvOpenFailed, name, SystemErrorText(error));
}

int CopyCsvName(const char* fileName, char* buffer) {
  size_t n = strlen(fileName);
  if (n > static_cast<size_t>(MaxCsvNameBytes)) return -1;
  memcpy(buffer, fileName, n + 1);
  return 0;
}

namespace {

// What the pre-scan checks on every line while it reads the records.
struct LineChecks {
  PreScanResult result = PreScanResult::Ok;  // the refusal
  TextFault* fault = nullptr;                // where the text is refused
  long long* lineCount = nullptr;            // counts the lines that end with a line feed
  bool lastEndsWithLineFeed = false;
  long long lastLine = 0;  // the last line read and its length: where a 0x1A ended the file
  int lastLength = 0;
};

// The `length` bytes of file line `lineNumber` (its line feed included): the byte order mark
// on the first line, then the text. False when refused (result, fault).
bool CheckPreScanLine(LineChecks& checks, const char* line, int length, long long lineNumber) {
  const bool endsWithLineFeed = length > 0 && line[length - 1] == '\n';
  if (endsWithLineFeed) ++*checks.lineCount;
  checks.lastEndsWithLineFeed = endsWithLineFeed;
  checks.lastLine = lineNumber;
  checks.lastLength = length;
  PreScanResult text = PreScanResult::Ok;
  if (lineNumber == 1) {
    text = CheckByteOrderMark(line, length);
    // A UTF-8 file's mark never reaches a line: CsvOpen has passed over it.
    if (text == PreScanResult::Utf8BomRefused && FileEncoding() == Encoding::Utf8)
      text = PreScanResult::Ok;
  }
  if (text == PreScanResult::Ok)
    text = CheckLineText(line, endsWithLineFeed ? length - 1 : length, checks.fault);
  if (text == PreScanResult::Ok) return true;
  checks.fault->line = lineNumber;
  checks.result = text;
  return false;
}

// The refusal for a record that the pass did not read whole.
PreScanResult RefusalOf(RecordRead read, const LineChecks& checks) {
  switch (read) {
    case RecordRead::TooLong:
      return PreScanResult::LineTooLong;
    case RecordRead::TextRefused:
      return checks.result;
    case RecordRead::OpenQuote:
      return PreScanResult::OpenQuote;
    case RecordRead::StrayByte:
      return PreScanResult::StrayAfterQuote;
    case RecordRead::MarkInQuotes:
      return PreScanResult::MarkInQuotes;
    default:
      return PreScanResult::ReadFailed;
  }
}

// What the pass has seen of the records' field counts.
struct FieldCounts {
  bool fixed = false;    // the first record that is loaded has fixed the count
  bool differs = false;  // a later one has not had it (the fault tells which)
};

// A record read whole: counted. The first record that is loaded fixes the count (blank lines
// and skipped records do not); every later one must have it. The first that has not is the
// one reported, once the rest of the file has been read for the faults that come first.
// `start`: the record's offset in the file.
void CountRecord(RecordReader& r, const FieldScan& scan, bool endsWithLineFeed, long long start,
                 FieldCounts& c) {
  FileShape& shape = r.shape;
  // The header (--header) is no record; its field count is checked once the pass is done.
  if (r.settings.header && shape.headerLine == 0) {
    shape.headerLine = r.recordLine;
    shape.headerFields = scan.fields;
    shape.headerStart = start;
    shape.headerLength = static_cast<int>(CsvOffset(r.stream) - start);
    return;
  }
  ++shape.recordTotal;
  if (shape.recordTotal <= r.settings.skipRecords) return;
  if (endsWithLineFeed) ++shape.progressTotal;
  if (!c.fixed) {
    c.fixed = true;
    shape.csvColumnCount = scan.fields;
    shape.firstRecordLine = r.recordLine;
  } else if (!c.differs && scan.fields != shape.csvColumnCount) {
    c.differs = true;
    NoteFieldCount(r, scan, shape.recordTotal);
  }
}

}  // namespace

PreScanResult PreScan(RecordReader& r, long long* badLine, TextFault* fault) {
  TextFault unused;
  if (fault == nullptr) fault = &unused;
  // A pass that is given up leaves nothing to take back: the next starts afresh.
  r.shape = FileShape{};
  r.fault = RecordFault{};

  // One pass: every line's text, every record's fields, and the counts: records, line feeds,
  // and the records to be loaded that end with a line feed (the progress bar's total).
  if (CsvOpen(r.stream, r.CsvNameBuffer) != 0) return PreScanResult::OpenFailed;
  LineChecks checks;
  checks.fault = fault;
  checks.lineCount = &r.shape.lineCount;
  FieldScan scan;
  FieldCounts counts;
  long long lineNumber = 0;
  // A stop request cuts the pass short: the run ends right after the pre-scan.
  while (!r.stream.eof && !StopRequested()) {
    const long long start = CsvOffset(r.stream);
    const RecordRead read = ReadRecordLines(
        r, &lineNumber, scan, false, [&checks](const char* line, int length, long long number) {
          return CheckPreScanLine(checks, line, length, number);
        });
    if (read == RecordRead::Passed) continue;
    if (read != RecordRead::Record) {
      CsvClose(r.stream);
      *badLine = read == RecordRead::TooLong ? r.recordLine : lineNumber;
      return RefusalOf(read, checks);
    }
    CountRecord(r, scan, checks.lastEndsWithLineFeed, start, counts);
  }
  // Records after a 0x1A would be dropped without a word.
  const bool dataAfterMark = !StopRequested() && CsvDataAfterMark(r.stream);
  const bool failed = r.stream.failed;
  CsvClose(r.stream);
  if (failed) return PreScanResult::ReadFailed;
  if (dataAfterMark) {
    *badLine = fault->line = checks.lastLine;
    fault->offset = checks.lastLength + 1;
    memcpy(fault->hex, "1A", 3);
    return PreScanResult::DataAfterMark;
  }
  r.LineBuffer[0] = '\0';
  r.recordLine = 0;
  r.recordLength = 0;
  const long long skip = r.settings.skipRecords;
  if (skip > 0 && skip >= r.shape.recordTotal) return PreScanResult::NothingToLoad;
  // No record at all counts 1, or the header's fields.
  if (!counts.fixed) r.shape.csvColumnCount = r.shape.headerLine > 0 ? r.shape.headerFields : 1;
  if (r.shape.csvColumnCount > MaxColumns) return PreScanResult::TooManyFields;
  if (counts.differs) {
    *badLine = r.fault.line;
    return PreScanResult::FieldCountDiffers;
  }
  if (r.shape.headerLine > 0 && r.shape.headerFields != r.shape.csvColumnCount)
    return PreScanResult::HeaderFieldCount;
  return PreScanResult::Ok;
}

namespace {

// A file without a byte order mark that the pre-scan passes when it reads it as UTF-8 has no
// line but UTF-8 text: recognising its encoding would choose UTF-8, and the pre-scan after it
// would do just this. One pass then does both. After any other outcome the recognition and
// the pre-scan run as they always do.
bool PreScannedAsUtf8(RecordReader& r) {
  if (FileEncoding() != Encoding::Utf8) return false;
  char head[4];
  if (CheckByteOrderMark(head, ReadHead(r.CsvNameBuffer, head)) != PreScanResult::Ok) return false;
  long long badLine = 0;
  TextFault fault;
  if (PreScan(r, &badLine, &fault) == PreScanResult::Ok && !StopRequested()) {
    SetFileEncoding(Encoding::Utf8);
    return true;
  }
  return false;
}

// With --header, its fields for the column resolution. Continue, or Stop with the refusal said.
Ending AfterPreScan(RecordReader& r) {
  if (r.shape.headerLine == 0 || ReadHeader(r) == RecordRead::Record) return Ending::Continue;
  SAY(CsvReadFailed);
  return Ending::Stop;
}

}  // namespace

Ending RunPreScan(RecordReader& r, const char* fileName) {
  if (CopyCsvName(fileName, r.CsvNameBuffer) != 0) {
    SAY(CsvNameInvalid);
    return Ending::Stop;
  }
  if (NamesNonRegularFile(r.CsvNameBuffer)) {
    SAY(CsvNotRegularFile, r.CsvNameBuffer);
    return Ending::Stop;
  }
  if (!r.settings.encodingGiven && PreScannedAsUtf8(r)) return AfterPreScan(r);
  if (!r.settings.encodingGiven &&
      RecogniseEncoding(r.stream, r.CsvNameBuffer, r.LineBuffer) != Ending::Continue)
    return Ending::Stop;
  long long badLine = 0;
  TextFault fault;
  switch (PreScan(r, &badLine, &fault)) {
    case PreScanResult::Ok:
      return AfterPreScan(r);
    case PreScanResult::OpenFailed:
      SayOpenFailed(r.CsvNameBuffer, r.stream.openError);
      break;
    case PreScanResult::LineTooLong:
      SAY(CsvLineTooLong, badLine);
      break;
    case PreScanResult::TooManyFields:
      SAY(CsvTooManyFields);
      break;
    case PreScanResult::ReadFailed:
      SAY(CsvReadFailed);
      break;
    case PreScanResult::NothingToLoad:
      SAY(SkipBeyondEnd, r.shape.recordTotal, r.settings.skipRecords);
      break;
    case PreScanResult::InvalidText:
      SAY(CsvInvalidText, fault.line, fault.offset, EncodingName(FileEncoding()), fault.hex);
      break;
    case PreScanResult::NulByte:
      SAY(CsvNulByte, fault.line, fault.offset);
      break;
    case PreScanResult::Utf8BomRefused:
      SAY(CsvUtf8BomRefused);
      break;
    case PreScanResult::WideBom:
      SAY(CsvWideBom);
      break;
    case PreScanResult::OpenQuote:
      SayRecordFault(r, RecordRead::OpenQuote);
      break;
    case PreScanResult::StrayAfterQuote:
      SayRecordFault(r, RecordRead::StrayByte);
      break;
    case PreScanResult::MarkInQuotes:
      SayRecordFault(r, RecordRead::MarkInQuotes);
      break;
    case PreScanResult::DataAfterMark:
      SAY(CsvDataAfterMark, fault.line, fault.offset);
      break;
    case PreScanResult::FieldCountDiffers:
      SayRecordFault(r, RecordRead::FieldCount);
      break;
    case PreScanResult::HeaderFieldCount:
      SAY(HeaderFieldCountDiffers, r.shape.headerLine, r.shape.headerFields,
          r.shape.firstRecordLine, r.shape.csvColumnCount);
      break;
  }
  return Ending::Stop;
}

}  // namespace rowfeed
