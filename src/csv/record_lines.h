// Reading the lines of one record: shared by the load's reads and the pre-scan, each of which
// gets its own copy with its own check of every line (inlined: this runs once a line).
#pragma once

#include "csv/record_reader.h"

namespace rowfeed {

// Blank lines are not records: a line feed or a NUL as the first byte.
inline bool IsBlankLine(const char* line) { return line[0] == '\n' || line[0] == '\0'; }

inline int SlotsReached(const FieldScan& scan) {
  return scan.fields < MaxColumns ? scan.fields : MaxColumns;
}

// Slots the previous record filled and this one does not reach read as empty again.
inline void ClearSlotsFrom(RecordReader& r, int filled) {
  for (int i = filled; i < r.fieldsFilled; ++i) {
    r.FieldSlots[i][0] = '\0';
    r.fieldLength[i] = 0;
  }
  r.fieldsFilled = filled;
}

// A quoting fault at byte `byte` of file line `line`.
inline RecordRead QuotingFault(RecordReader& r, RecordRead read, long long line, int byte) {
  r.fault.line = line;
  r.fault.byte = byte;
  return read;
}

// The file ends inside a quoted field, in line `line` after `length` bytes of it: at a 0x1A,
// the fault is that byte's, not the opening quote's.
inline RecordRead EndInQuotes(RecordReader& r, const FieldScan& scan, long long line, int length) {
  if (r.stream.atMark) return QuotingFault(r, RecordRead::MarkInQuotes, line, length + 1);
  return QuotingFault(r, RecordRead::OpenQuote, scan.quoteLine, scan.quoteByte);
}

// A line that ends inside a quoted field (`scanned`) keeps the CR of its CR LF (the stream
// delivered the pair as its LF, which ends the line of `*length` bytes at `used`); the
// record's own line end stays LF.
// False when the CR does not fit the line limit.
inline bool KeepQuotedCr(RecordReader& r, ScanEnd scanned, int used, int* length) {
  if (scanned != ScanEnd::InQuotes || !r.stream.crLfEnded) return true;
  const int end = used + *length;
  if (end >= MaxLineBytes) return false;
  r.LineBuffer[end - 1] = '\r';
  r.LineBuffer[end] = '\n';
  r.LineBuffer[end + 1] = '\0';
  ++*length;
  return true;
}

// Reads the lines of the next record into LineBuffer (one line, or with --csv as many as a
// quoted field spans; all of them within the line limit) and scans its fields into `scan`.
// Numbers nothing. `checkLine(line, length, lineNumber)` sees each line first; TextRefused
// when it returns false. With `split` (the load), an unquoted record's fields go into the
// slots in the same scan.
template <typename CheckLine>
RecordRead ReadRecordLines(RecordReader& r, long long* lineNumber, FieldScan& scan, bool split,
                           CheckLine checkLine) {
  const ScanRules rules = RulesOf(r.settings);
  const bool quoting = rules.quoting;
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
    if (!checkLine(line, length, *lineNumber)) return RecordRead::TextRefused;
    if (used == 0 && IsBlankLine(line)) return RecordRead::Passed;
    // The file ends inside a quoted field.
    if (used > 0 && length == 0) return EndInQuotes(r, scan, *lineNumber, length);
    const ScanEnd end = ScanFields(scan, rules, line, length, *lineNumber, out);
    if (out != nullptr) ClearSlotsFrom(r, SlotsReached(scan));
    if (!KeepQuotedCr(r, end, used, &length)) return RecordRead::TooLong;
    used += length;
    r.recordLength = used;
    if (end == ScanEnd::Stray) {
      r.fault.stray = static_cast<unsigned char>(line[scan.strayByte - 1]);
      return QuotingFault(r, RecordRead::StrayByte, scan.strayLine, scan.strayByte);
    }
    if (end == ScanEnd::Record) return RecordRead::Record;
    if (line[length - 1] != '\n') return EndInQuotes(r, scan, *lineNumber, length);
  }
}

}  // namespace rowfeed
