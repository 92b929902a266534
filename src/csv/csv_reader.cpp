#include "csv/csv_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/encoding.h"
#include "base/interrupt.h"
#include "base/messages.h"

namespace rowfeed {

namespace {

constexpr unsigned char LineFeed = 0x0A;
constexpr unsigned char CarriageReturn = 0x0D;
constexpr unsigned char EndOfFileMark = 0x1A;

// false when no byte came: the end of the file, or a read error (then `failed`).
bool Refill(CsvStream& s) {
  if (s.exhausted) return false;
  for (;;) {
    ssize_t got = read(s.fd, s.buffer, sizeof s.buffer);
    if (got > 0) {
      s.base += s.len;
      s.pos = 0;
      s.len = static_cast<int>(got);
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) s.failed = true;
    s.exhausted = true;
    return false;
  }
}

// The next byte under the reading rules, or -1 at the end (which sets the indication).
int NextByte(CsvStream& s) {
  if (s.pos == s.len && !Refill(s)) {
    s.eof = true;
    return -1;
  }
  unsigned char c = s.buffer[s.pos++];
  if (c == EndOfFileMark) {
    // The buffer ends at the mark: the file's offset stays there.
    s.exhausted = true;
    s.len = --s.pos;
    s.eof = true;
    return -1;
  }
  if (c == CarriageReturn) {
    // The pair may straddle two reads: look at the next byte without taking it.
    if (s.pos == s.len && !Refill(s)) return c;
    if (s.buffer[s.pos] == LineFeed) {
      ++s.pos;
      return LineFeed;
    }
  }
  return c;
}

const unsigned char Utf8Bom[] = {0xEF, 0xBB, 0xBF};

// Reads until the buffer holds the three bytes a UTF-8 byte order mark needs (reads may be
// short), and passes over the mark when it is there.
void SkipUtf8Bom(CsvStream& s) {
  while (s.len < 3 && !s.exhausted) {
    ssize_t got = read(s.fd, s.buffer + s.len, sizeof s.buffer - static_cast<size_t>(s.len));
    if (got > 0) {
      s.len += static_cast<int>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) s.failed = true;
    s.exhausted = true;
  }
  if (s.len >= 3 && memcmp(s.buffer, Utf8Bom, 3) == 0) s.pos = 3;
}

bool StartsWith(const char* line, int length, const char* mark, int n) {
  return length >= n && memcmp(line, mark, static_cast<size_t>(n)) == 0;
}

// The byte order marks that the first line may begin with.
PreScanResult CheckByteOrderMark(const char* line, int length) {
  if (StartsWith(line, length, "\xEF\xBB\xBF", 3)) return PreScanResult::Utf8BomRefused;
  if (StartsWith(line, length, "\xFF\xFE", 2) || StartsWith(line, length, "\xFE\xFF", 2) ||
      StartsWith(line, length, "\x00\x00\xFE\xFF", 4)) {
    return PreScanResult::WideBom;
  }
  return PreScanResult::Ok;
}

void DescribeFault(const char* line, int length, int offset, TextFault* fault) {
  static const char Digits[] = "0123456789ABCDEF";
  int n = CharLength(FileEncoding(), static_cast<unsigned char>(line[offset]));
  if (n > length - offset) n = length - offset;
  if (n < 1) n = 1;
  char* out = fault->hex;
  for (int i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[offset + i]);
    if (i > 0) *out++ = ' ';
    *out++ = Digits[c >> 4];
    *out++ = Digits[c & 0x0F];
  }
  *out = '\0';
  fault->offset = offset + 1;
}

// The text of one line (its line feed not counted): no NUL, and every character one of the
// file's encoding, as the converter that will convert it decides.
PreScanResult CheckLineText(const char* line, int length, TextFault* fault) {
  const char* nul = static_cast<const char*>(memchr(line, '\0', static_cast<size_t>(length)));
  const int checked = nul ? static_cast<int>(nul - line) : length;
  int bad = 0;
  if (!IsValidText(FileEncoding(), line, checked, &bad)) {
    DescribeFault(line, length, bad, fault);
    return PreScanResult::InvalidText;
  }
  if (nul != nullptr) {
    fault->offset = checked + 1;
    memcpy(fault->hex, "00", 3);
    return PreScanResult::NulByte;
  }
  return PreScanResult::Ok;
}

// A pass that meets a line it cannot read ends there, its stream closed.
PreScanResult LineRefused(CsvStream& stream, LineStatus status, long long line,
                          long long* badLine) {
  CsvClose(stream);
  *badLine = line;
  return status == LineStatus::TooLong ? PreScanResult::LineTooLong : PreScanResult::ReadFailed;
}

}  // namespace

int CsvOpen(CsvStream& s, const char* name) {
  s.pos = s.len = 0;
  s.base = 0;
  s.eof = s.exhausted = s.failed = false;
  // The file is read more than once: only a regular file reads the same each time. O_NONBLOCK
  // keeps a FIFO put in its place from blocking the open; it changes nothing for a file.
  s.fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (s.fd < 0) return -1;
  struct stat info;
  if (fstat(s.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    CsvClose(s);
    return -1;
  }
  if (FileEncoding() == Encoding::Utf8) SkipUtf8Bom(s);
  return 0;
}

bool NamesNonRegularFile(const char* name) {
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  const bool other = fstat(fd, &info) == 0 && !S_ISREG(info.st_mode);
  close(fd);
  return other;
}

void CsvClose(CsvStream& s) {
  if (s.fd >= 0) close(s.fd);
  s.fd = -1;
}

LineStatus CsvReadLine(CsvStream& s, char* line, int* length) {
  int n = 0;
  while (n < MaxLineBytes) {
    // Ordinary bytes straight from the buffer; the rules only concern CR, LF and 0x1A.
    if (s.pos < s.len) {
      unsigned char c = s.buffer[s.pos];
      if (c > CarriageReturn && c != EndOfFileMark) {
        line[n++] = static_cast<char>(c);
        ++s.pos;
        continue;
      }
    }
    int c = NextByte(s);
    if (c < 0) break;
    line[n++] = static_cast<char>(c);
    if (c == LineFeed) break;
  }
  line[n] = '\0';
  *length = n;
  if (n == MaxLineBytes && line[n - 1] != LineFeed && !s.eof) {
    // The buffer is full: the line fits only when the file ends right here.
    if (NextByte(s) >= 0) return LineStatus::TooLong;
  }
  return s.failed ? LineStatus::ReadError : LineStatus::Ok;
}

int CopyCsvName(const char* fileName, char* buffer) {
  size_t n = strlen(fileName);
  if (n > static_cast<size_t>(MaxCsvNameBytes)) return -1;
  memcpy(buffer, fileName, n + 1);
  return 0;
}

namespace {

// Blank lines are not records: a line feed or a NUL as the first byte.
bool IsBlankLine(const char* line) { return line[0] == '\n' || line[0] == '\0'; }

}  // namespace

PreScanResult PreScan(RunStorage& s, CsvStream& stream, long long* badLine, TextFault* fault) {
  int length = 0;
  TextFault unused;
  if (fault == nullptr) fault = &unused;

  // Line-count pass; it also finds an over-long line before anything is loaded, and counts
  // the records and the line feeds of those that will be loaded (the progress bar's total).
  if (CsvOpen(stream, s.CsvNameBuffer) != 0) return PreScanResult::OpenFailed;
  long long lineNumber = 0;
  // A stop request cuts the count short: the run ends right after the pre-scan.
  while (!stream.eof && !StopRequested()) {
    ++lineNumber;
    LineStatus status = CsvReadLine(stream, s.LineBuffer, &length);
    if (status != LineStatus::Ok) return LineRefused(stream, status, lineNumber, badLine);
    const bool endsWithLineFeed = length > 0 && s.LineBuffer[length - 1] == '\n';
    if (endsWithLineFeed) ++s.lineCount;
    PreScanResult text = PreScanResult::Ok;
    if (lineNumber == 1) {
      text = CheckByteOrderMark(s.LineBuffer, length);
      // A UTF-8 file's mark never reaches a line: CsvOpen has passed over it.
      if (text == PreScanResult::Utf8BomRefused && FileEncoding() == Encoding::Utf8)
        text = PreScanResult::Ok;
    }
    if (text == PreScanResult::Ok)
      text = CheckLineText(s.LineBuffer, endsWithLineFeed ? length - 1 : length, fault);
    if (text != PreScanResult::Ok) {
      CsvClose(stream);
      fault->line = lineNumber;
      *badLine = lineNumber;
      return text;
    }
    if (!IsBlankLine(s.LineBuffer)) {
      ++s.recordTotal;
      if (s.recordTotal > s.skipRecords && endsWithLineFeed) ++s.progressTotal;
    }
  }
  CsvClose(stream);
  s.LineBuffer[0] = '\0';
  if (s.skipRecords > 0 && s.skipRecords >= s.recordTotal) return PreScanResult::NothingToLoad;

  // Column-count pass: up to the first record that is loaded (blank lines and skipped records
  // do not fix the count); its content ends at its first NUL. No record at all counts 1.
  if (CsvOpen(stream, s.CsvNameBuffer) != 0) return PreScanResult::OpenFailed;
  long long records = 0;
  lineNumber = 0;
  bool found = false;
  while (!found && !stream.eof) {
    ++lineNumber;
    LineStatus status = CsvReadLine(stream, s.LineBuffer, &length);
    if (status != LineStatus::Ok) return LineRefused(stream, status, lineNumber, badLine);
    if (!IsBlankLine(s.LineBuffer) && ++records > s.skipRecords) found = true;
  }
  CsvClose(stream);
  if (!found) s.LineBuffer[0] = '\0';
  int commas = 0;
  for (const char* p = s.LineBuffer; *p != '\0'; ++p) {
    if (*p == ',') ++commas;
  }
  s.csvColumnCount = commas + 1;
  if (s.csvColumnCount > MaxColumns) return PreScanResult::TooManyFields;
  return PreScanResult::Ok;
}

Ending RunPreScan(RunStorage& s, CsvStream& stream, const char* fileName) {
  if (CopyCsvName(fileName, s.CsvNameBuffer) != 0) {
    SAY(CsvNameInvalid);
    return Ending::Stop;
  }
  if (NamesNonRegularFile(s.CsvNameBuffer)) {
    SAY(CsvNotRegularFile, s.CsvNameBuffer);
    return Ending::Stop;
  }
  long long badLine = 0;
  TextFault fault;
  switch (PreScan(s, stream, &badLine, &fault)) {
    case PreScanResult::Ok:
      return Ending::Continue;
    case PreScanResult::OpenFailed:
      SAY(CsvNameInvalid);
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
      SAY(SkipBeyondEnd, s.recordTotal, s.skipRecords);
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
  }
  return Ending::Stop;
}

RecordRead ReadRecord(RunStorage& s, CsvStream& stream, long long* lineNumber) {
  int length = 0;
  ++*lineNumber;
  switch (CsvReadLine(stream, s.LineBuffer, &length)) {
    case LineStatus::Ok:
      break;
    case LineStatus::TooLong:
      return RecordRead::TooLong;
    case LineStatus::ReadError:
      return RecordRead::ReadError;
  }
  if (IsBlankLine(s.LineBuffer)) return RecordRead::Passed;
  // Skipped records keep their numbers, so that the log numbers every record as the file does.
  ++s.recordNumber;
  return s.recordNumber <= s.skipRecords ? RecordRead::Passed : RecordRead::Record;
}

void SplitRecord(RunStorage& s) {
  const char* line = s.LineBuffer;
  int slot = 0;
  int p = 0;
  int n = 0;
  for (;;) {
    char c = line[p];
    if (c == ',' || c == '\0') {
      if (slot < MaxColumns) {
        memcpy(s.FieldSlots[slot], line + p - n, static_cast<size_t>(n));
        s.FieldSlots[slot][n] = '\0';
        s.fieldLength[slot] = n;
        ++slot;
      }
      if (c == '\0' || slot == MaxColumns) break;
      ++p;
      n = 0;
    } else {
      ++n;
      ++p;
    }
  }
  // Slots the previous record filled and this one does not reach read as empty again.
  for (int i = slot; i < s.fieldsFilled; ++i) {
    s.FieldSlots[i][0] = '\0';
    s.fieldLength[i] = 0;
  }
  s.fieldsFilled = slot;
}

}  // namespace rowfeed
