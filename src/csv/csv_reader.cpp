#include "csv/csv_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>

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
      s.special = -1;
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
    s.special = -1;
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
      s.special = -1;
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

void DescribeFault(Encoding encoding, const char* line, int length, int offset, TextFault* fault) {
  static const char Digits[] = "0123456789ABCDEF";
  int n = CharLength(encoding, static_cast<unsigned char>(line[offset]));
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
    DescribeFault(FileEncoding(), line, length, bad, fault);
    return PreScanResult::InvalidText;
  }
  if (nul != nullptr) {
    fault->offset = checked + 1;
    memcpy(fault->hex, "00", 3);
    return PreScanResult::NulByte;
  }
  return PreScanResult::Ok;
}

}  // namespace

int CsvOpen(CsvStream& s, const char* name) {
  s.pos = s.len = 0;
  s.special = -1;
  s.base = 0;
  s.eof = s.exhausted = s.failed = false;
  // The file is read more than once: only a regular file reads the same each time. O_NONBLOCK
  // keeps a FIFO put in its place from blocking the open; it changes nothing for a file.
  s.fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  s.openError = s.fd < 0 ? errno : 0;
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

namespace {

// Finds the first CR or 0x1A from pos on: looked for once a buffer in most files, which have
// neither.
void FindSpecial(CsvStream& s) {
  const unsigned char* from = s.buffer + s.pos;
  size_t end = static_cast<size_t>(s.len - s.pos);
  for (const unsigned char special : {CarriageReturn, EndOfFileMark}) {
    const void* at = memchr(from, special, end);
    if (at != nullptr) end = static_cast<size_t>(static_cast<const unsigned char*>(at) - from);
  }
  s.special = s.pos + static_cast<int>(end);
}

// Reads at most `room` bytes of the next line into `line`, up to and including its line feed.
LineStatus ReadLineInto(CsvStream& s, char* line, int room, int* length) {
  int n = 0;
  while (n < room) {
    // The bytes before the next CR or 0x1A straight from the buffer, up to the line feed: the
    // rules concern only those two.
    if (s.pos < s.len) {
      if (s.special < s.pos) FindSpecial(s);
      const int avail = s.special - s.pos < room - n ? s.special - s.pos : room - n;
      const unsigned char* from = s.buffer + s.pos;
      const void* lf = memchr(from, LineFeed, static_cast<size_t>(avail));
      const int run = lf != nullptr
                          ? static_cast<int>(static_cast<const unsigned char*>(lf) - from) + 1
                          : avail;
      memcpy(line + n, from, static_cast<size_t>(run));
      n += run;
      s.pos += run;
      if (lf != nullptr) break;
      // The room or the buffer is used up, or a CR or 0x1A is next.
      if (n == room || s.pos != s.special) continue;
    }
    int c = NextByte(s);
    if (c < 0) break;
    line[n++] = static_cast<char>(c);
    if (c == LineFeed) break;
  }
  line[n] = '\0';
  *length = n;
  if (n == room && (n == 0 || line[n - 1] != LineFeed) && !s.eof) {
    // The buffer is full: the line fits only when the file ends right here.
    if (NextByte(s) >= 0) return LineStatus::TooLong;
  }
  return s.failed ? LineStatus::ReadError : LineStatus::Ok;
}

}  // namespace

LineStatus CsvReadLine(CsvStream& s, char* line, int* length) {
  return ReadLineInto(s, line, MaxLineBytes, length);
}

namespace {

constexpr Encoding Candidates[] = {Encoding::Utf8, Encoding::Cp932, Encoding::EucJp};
constexpr int CandidateCount = 3;
// An encoding that leaves no more lines than this unexplained is named in the refusal.
constexpr long long FewLines = 5;

// Eight bytes at a time: this runs over every line of the file.
bool IsAscii(const char* text, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    memcpy(&word, text + i, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) return false;
  }
  for (; i < n; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

// Lines that are no text in each candidate, the first of them described. `from`: the first
// candidate checked (UTF-8 alone first: most files are, and then one pass suffices).
struct Verdicts {
  long long badLines[CandidateCount] = {0, 0, 0};
  TextFault first[CandidateCount];
  bool unreadable = false;  // a line too long, or a read error: the pre-scan says which
};

void CheckCandidates(RunStorage& s, CsvStream& stream, int from, int to, Verdicts& v) {
  if (CsvOpen(stream, s.CsvNameBuffer) != 0) {
    v.unreadable = true;
    return;
  }
  long long lineNumber = 0;
  int length = 0;
  while (!stream.eof && !StopRequested()) {
    ++lineNumber;
    if (CsvReadLine(stream, s.LineBuffer, &length) != LineStatus::Ok) {
      v.unreadable = true;
      break;
    }
    int n = length > 0 && s.LineBuffer[length - 1] == '\n' ? length - 1 : length;
    // A NUL is refused by the pre-scan whatever the encoding; the text before it decides.
    const void* nul = memchr(s.LineBuffer, '\0', static_cast<size_t>(n));
    if (nul != nullptr) n = static_cast<int>(static_cast<const char*>(nul) - s.LineBuffer);
    if (IsAscii(s.LineBuffer, n)) continue;
    for (int e = from; e < to; ++e) {
      int bad = 0;
      if (IsValidText(Candidates[e], s.LineBuffer, n, &bad)) continue;
      if (v.badLines[e]++ == 0) {
        DescribeFault(Candidates[e], s.LineBuffer, n, bad, &v.first[e]);
        v.first[e].line = lineNumber;
      }
    }
  }
  CsvClose(stream);
}

// The file's first bytes (up to 4), read past the reading rules; their count.
int ReadHead(const RunStorage& s, char* head) {
  const int fd = open(s.CsvNameBuffer, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 0;
  int got = 0;
  while (got < 4) {
    const ssize_t r = read(fd, head + got, static_cast<size_t>(4 - got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<int>(r);
  }
  close(fd);
  return got;
}

}  // namespace

Ending RecogniseEncoding(RunStorage& s, CsvStream& stream) {
  // A mark decides: UTF-8's, checked as that by the pre-scan; a wide one, which the
  // pre-scan refuses for what it is.
  char head[4];
  const int n = ReadHead(s, head);
  if (CheckByteOrderMark(head, n) == PreScanResult::Utf8BomRefused) {
    SetFileEncoding(Encoding::Utf8);
    return Ending::Continue;
  }
  if (CheckByteOrderMark(head, n) == PreScanResult::WideBom) return Ending::Continue;
  Verdicts v;
  CheckCandidates(s, stream, 0, 1, v);
  // Valid UTF-8 (pure ASCII too), or a file the pre-scan refuses for what it is anyway.
  if (v.unreadable || v.badLines[0] == 0 || StopRequested()) {
    if (!v.unreadable && v.badLines[0] == 0) SetFileEncoding(Encoding::Utf8);
    return Ending::Continue;
  }
  CheckCandidates(s, stream, 1, CandidateCount, v);
  if (v.unreadable || StopRequested()) return Ending::Continue;
  // Valid in both: the console's (when it is one of them), then CP932.
  const int cp932 = 1;
  const int eucJp = 2;
  if (ConsoleEncoding() == Encoding::Cp932 && v.badLines[cp932] == 0) {
    SetFileEncoding(Encoding::Cp932);
    return Ending::Continue;
  }
  if (v.badLines[cp932] == 0) {
    SetFileEncoding(Encoding::Cp932);
    return Ending::Continue;
  }
  if (v.badLines[eucJp] == 0) {
    SetFileEncoding(Encoding::EucJp);
    return Ending::Continue;
  }
  SAY(EncodingNotRecognised);
  int best = 0;
  for (int e = 0; e < CandidateCount; ++e) {
    const TextFault& f = v.first[e];
    SAY(EncodingTried, EncodingName(Candidates[e]), f.line, f.offset, f.hex, v.badLines[e]);
    if (v.badLines[e] < v.badLines[best]) best = e;
  }
  bool alone = v.badLines[best] <= FewLines;
  for (int e = 0; e < CandidateCount; ++e) {
    if (e != best && v.badLines[e] <= v.badLines[best]) alone = false;
  }
  if (alone) {
    SAY(EncodingAlmost, EncodingName(Candidates[best]), v.badLines[best],
        EncodingName(Candidates[best]));
  }
  return Ending::Stop;
}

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

// Blank lines are not records: a line feed or a NUL as the first byte.
bool IsBlankLine(const char* line) { return line[0] == '\n' || line[0] == '\0'; }

enum ScanState { FieldStart, Unquoted, Quoted, AfterQuote };

// With --csv, outside quotes: the bytes that end a field.
bool Separates(char c) { return c == ',' || c == '\n'; }

}  // namespace

// The one splitter. Without --csv every comma ends a field and the line feed stays with the
// last field, as the file's format has always had it. With --csv a field that begins with '"'
// runs to the next lone '"'; inside it "" is one '"', and commas and line feeds are data; a
// '"' inside an unquoted field is an ordinary byte; the line feed that ends the record is no
// field's. Called once a line while the record is read (no output), and once on the whole
// record to fill the slots: the two cannot disagree.
ScanEnd ScanFields(FieldScan& f, bool quoting, const char* text, int n, long long line,
                   RunStorage* out) {
  if (!quoting) {
    // Every byte but the commas is some field's.
    if (!f.sawQuote && memchr(text, '"', static_cast<size_t>(n)) != nullptr) f.sawQuote = true;
    for (int p = 0;;) {
      const void* comma = memchr(text + p, ',', static_cast<size_t>(n - p));
      const int end = comma ? static_cast<int>(static_cast<const char*>(comma) - text) : n;
      if (out != nullptr && f.fields <= MaxColumns) {
        const int slot = f.fields - 1;
        const int length = end - p;
        memcpy(out->FieldSlots[slot], text + p, static_cast<size_t>(length));
        out->FieldSlots[slot][length] = '\0';
        out->fieldLength[slot] = length;
      }
      if (comma == nullptr) return ScanEnd::Record;
      ++f.fields;
      p = end + 1;
    }
  }
  char* slot = nullptr;
  int used = 0;
  auto begin = [&]() {
    slot = (out != nullptr && f.fields <= MaxColumns) ? out->FieldSlots[f.fields - 1] : nullptr;
    used = 0;
  };
  auto finish = [&]() {
    if (slot != nullptr) {
      slot[used] = '\0';
      out->fieldLength[f.fields - 1] = used;
    }
  };
  auto put = [&](char c) {
    if (slot != nullptr) slot[used++] = c;
  };
  // A comma ends the field and begins the next; a line feed ends the record (true).
  auto endField = [&](char c) {
    finish();
    f.state = FieldStart;
    if (c == '\n') return true;
    ++f.fields;
    begin();
    return false;
  };
  begin();  // with `out`, the text is a whole record: it starts at a field
  for (int p = 0; p < n; ++p) {
    const char c = text[p];
    switch (f.state) {
      case FieldStart:
        if (c == '"') {
          f.state = Quoted;
          f.sawQuote = true;
          f.quoteLine = line;
          f.quoteByte = p + 1;
          break;
        }
        f.state = Unquoted;
        [[fallthrough]];
      case Unquoted:
        if (Separates(c)) {
          if (endField(c)) return ScanEnd::Record;
        } else {
          if (c == '"') f.sawQuote = true;
          put(c);
        }
        break;
      case Quoted:
        if (c == '"') {
          f.state = AfterQuote;
        } else {
          put(c);
        }
        break;
      case AfterQuote:
        if (c == '"') {
          put(c);
          f.state = Quoted;
        } else if (Separates(c)) {
          if (endField(c)) return ScanEnd::Record;
        } else {
          f.strayLine = line;
          f.strayByte = p + 1;
          return ScanEnd::Stray;
        }
        break;
    }
  }
  if (f.state == Quoted) return ScanEnd::InQuotes;
  finish();
  f.state = FieldStart;
  return ScanEnd::Record;
}

namespace {

// What the pre-scan checks on every line while it reads the records.
struct LineChecks {
  PreScanResult result = PreScanResult::Ok;
  TextFault* fault = nullptr;
  bool lastEndsWithLineFeed = false;
};

// Slots the previous record filled and this one does not reach read as empty again.
void ClearSlotsFrom(RunStorage& s, int filled) {
  for (int i = filled; i < s.fieldsFilled; ++i) {
    s.FieldSlots[i][0] = '\0';
    s.fieldLength[i] = 0;
  }
  s.fieldsFilled = filled;
}

// Reads the lines of the next record into LineBuffer (one line, or with --csv as many as a
// quoted field spans; all of them within the line limit) and scans its fields into `scan`.
// Numbers nothing. `checks`, in the pre-scan only, checks the text of each line. With `split`
// (the load), an unquoted record's fields go into the slots in the same scan.
RecordRead ReadRecordLines(RunStorage& s, CsvStream& stream, long long* lineNumber, FieldScan& scan,
                           LineChecks* checks, bool split) {
  const bool quoting = s.csvQuoting != 0;
  int used = 0;
  scan = FieldScan{};
  s.recordLine = *lineNumber + 1;
  s.recordLength = 0;
  for (;;) {
    ++*lineNumber;
    int length = 0;
    switch (ReadLineInto(stream, s.LineBuffer + used, MaxLineBytes - used, &length)) {
      case LineStatus::Ok:
        break;
      case LineStatus::TooLong:
        return RecordRead::TooLong;
      case LineStatus::ReadError:
        return RecordRead::ReadError;
    }
    const char* line = s.LineBuffer + used;
    const bool endsWithLineFeed = length > 0 && line[length - 1] == '\n';
    if (checks != nullptr) {
      if (endsWithLineFeed) ++s.lineCount;
      checks->lastEndsWithLineFeed = endsWithLineFeed;
      PreScanResult text = PreScanResult::Ok;
      if (*lineNumber == 1) {
        text = CheckByteOrderMark(line, length);
        // A UTF-8 file's mark never reaches a line: CsvOpen has passed over it.
        if (text == PreScanResult::Utf8BomRefused && FileEncoding() == Encoding::Utf8)
          text = PreScanResult::Ok;
      }
      if (text == PreScanResult::Ok)
        text = CheckLineText(line, endsWithLineFeed ? length - 1 : length, checks->fault);
      if (text != PreScanResult::Ok) {
        checks->fault->line = *lineNumber;
        checks->result = text;
        return RecordRead::TextRefused;
      }
    }
    if (used == 0 && IsBlankLine(line)) return RecordRead::Passed;
    if (used > 0 && length == 0) {
      // The file ends inside a quoted field.
      s.faultLine = scan.quoteLine;
      s.faultByte = scan.quoteByte;
      return RecordRead::OpenQuote;
    }
    // Without --csv the line is the whole record.
    RunStorage* const out = split && !quoting ? &s : nullptr;
    const ScanEnd end = ScanFields(scan, quoting, line, length, *lineNumber, out);
    if (out != nullptr) ClearSlotsFrom(s, scan.fields < MaxColumns ? scan.fields : MaxColumns);
    used += length;
    s.recordLength = used;
    if (end == ScanEnd::Stray) {
      s.faultLine = scan.strayLine;
      s.faultByte = scan.strayByte;
      return RecordRead::StrayByte;
    }
    if (end == ScanEnd::Record) return RecordRead::Record;
    if (!endsWithLineFeed) {
      s.faultLine = scan.quoteLine;
      s.faultByte = scan.quoteByte;
      return RecordRead::OpenQuote;
    }
  }
}

// The record in LineBuffer into the slots.
void SplitLoadedRecord(RunStorage& s, int length) {
  FieldScan scan;
  ScanFields(scan, s.csvQuoting != 0, s.LineBuffer, length, 0, &s);
  ClearSlotsFrom(s, scan.fields < MaxColumns ? scan.fields : MaxColumns);
}

void NoteFieldCount(RunStorage& s, const FieldScan& scan, long long record) {
  s.faultLine = s.recordLine;
  s.faultRecord = record;
  s.faultFields = scan.fields;
  s.faultQuote = scan.sawQuote && s.csvQuoting == 0 ? 1 : 0;
}

}  // namespace

PreScanResult PreScan(RunStorage& s, CsvStream& stream, long long* badLine, TextFault* fault) {
  TextFault unused;
  if (fault == nullptr) fault = &unused;

  // One pass: every line's text, every record's fields, and the counts: records, line feeds,
  // and the records to be loaded that end with a line feed (the progress bar's total).
  if (CsvOpen(stream, s.CsvNameBuffer) != 0) return PreScanResult::OpenFailed;
  LineChecks checks;
  checks.fault = fault;
  FieldScan scan;
  long long lineNumber = 0;
  bool countFixed = false;
  bool countDiffers = false;
  // A stop request cuts the pass short: the run ends right after the pre-scan.
  while (!stream.eof && !StopRequested()) {
    const RecordRead read = ReadRecordLines(s, stream, &lineNumber, scan, &checks, false);
    if (read == RecordRead::Passed) continue;
    if (read != RecordRead::Record) {
      CsvClose(stream);
      *badLine = read == RecordRead::TooLong ? s.recordLine : lineNumber;
      switch (read) {
        case RecordRead::TooLong:
          return PreScanResult::LineTooLong;
        case RecordRead::TextRefused:
          return checks.result;
        case RecordRead::OpenQuote:
          return PreScanResult::OpenQuote;
        case RecordRead::StrayByte:
          return PreScanResult::StrayAfterQuote;
        default:
          return PreScanResult::ReadFailed;
      }
    }
    ++s.recordTotal;
    if (s.recordTotal <= s.skipRecords) continue;
    if (checks.lastEndsWithLineFeed) ++s.progressTotal;
    // The first record that is loaded fixes the count (blank lines and skipped records do
    // not); every later one must have it. The first that has not is the one reported, once
    // the rest of the file has been read for the faults that come first.
    if (!countFixed) {
      countFixed = true;
      s.csvColumnCount = scan.fields;
      s.firstRecordLine = s.recordLine;
    } else if (!countDiffers && scan.fields != s.csvColumnCount) {
      countDiffers = true;
      NoteFieldCount(s, scan, s.recordTotal);
    }
  }
  CsvClose(stream);
  s.LineBuffer[0] = '\0';
  s.recordLine = 0;
  s.recordLength = 0;
  if (s.skipRecords > 0 && s.skipRecords >= s.recordTotal) return PreScanResult::NothingToLoad;
  // No record at all counts 1.
  if (!countFixed) s.csvColumnCount = 1;
  if (s.csvColumnCount > MaxColumns) return PreScanResult::TooManyFields;
  if (countDiffers) {
    *badLine = s.faultLine;
    return PreScanResult::FieldCountDiffers;
  }
  return PreScanResult::Ok;
}

void SayRecordFault(const RunStorage& s, RecordRead read) {
  switch (read) {
    case RecordRead::Record:
    case RecordRead::Passed:
    case RecordRead::TextRefused:
      break;
    case RecordRead::TooLong:
      SAY(CsvLineTooLong, s.recordLine);
      break;
    case RecordRead::ReadError:
      SAY(CsvReadFailed);
      break;
    case RecordRead::OpenQuote:
      SAY(CsvOpenQuote, s.faultLine, s.faultByte);
      break;
    case RecordRead::StrayByte:
      SAY(CsvStrayAfterQuote, s.faultLine, s.faultByte);
      break;
    case RecordRead::FieldCount:
      SAY(CsvFieldCountDiffers, s.faultLine, s.faultRecord, s.faultFields, s.firstRecordLine,
          s.csvColumnCount);
      if (s.faultQuote) SAY(CsvQuotingHint);
      break;
  }
}

namespace {

// What the pre-scan writes besides LineBuffer, so that a pass can be taken back.
struct PreScanCounts {
  long long lineCount, recordTotal, progressTotal, firstRecordLine, recordLine, faultLine,
      faultRecord;
  int csvColumnCount, recordLength, faultByte, faultFields, faultQuote;
};

PreScanCounts CountsOf(const RunStorage& s) {
  return {s.lineCount,    s.recordTotal, s.progressTotal, s.firstRecordLine,
          s.recordLine,   s.faultLine,   s.faultRecord,   s.csvColumnCount,
          s.recordLength, s.faultByte,   s.faultFields,   s.faultQuote};
}

void PutBack(RunStorage& s, const PreScanCounts& c) {
  s.lineCount = c.lineCount;
  s.recordTotal = c.recordTotal;
  s.progressTotal = c.progressTotal;
  s.firstRecordLine = c.firstRecordLine;
  s.recordLine = c.recordLine;
  s.faultLine = c.faultLine;
  s.faultRecord = c.faultRecord;
  s.csvColumnCount = c.csvColumnCount;
  s.recordLength = c.recordLength;
  s.faultByte = c.faultByte;
  s.faultFields = c.faultFields;
  s.faultQuote = c.faultQuote;
}

// A file without a byte order mark that the pre-scan passes when it reads it as UTF-8 has no
// line but UTF-8 text: recognising its encoding would choose UTF-8, and the pre-scan after it
// would do just this. One pass then does both. Any other outcome is taken back, and the
// recognition and the pre-scan run as they always do.
bool PreScannedAsUtf8(RunStorage& s, CsvStream& stream) {
  if (FileEncoding() != Encoding::Utf8) return false;
  char head[4];
  if (CheckByteOrderMark(head, ReadHead(s, head)) != PreScanResult::Ok) return false;
  const PreScanCounts before = CountsOf(s);
  long long badLine = 0;
  TextFault fault;
  if (PreScan(s, stream, &badLine, &fault) == PreScanResult::Ok && !StopRequested()) {
    SetFileEncoding(Encoding::Utf8);
    return true;
  }
  PutBack(s, before);
  return false;
}

}  // namespace

Ending RunPreScan(RunStorage& s, CsvStream& stream, const char* fileName) {
  if (CopyCsvName(fileName, s.CsvNameBuffer) != 0) {
    SAY(CsvNameInvalid);
    return Ending::Stop;
  }
  if (NamesNonRegularFile(s.CsvNameBuffer)) {
    SAY(CsvNotRegularFile, s.CsvNameBuffer);
    return Ending::Stop;
  }
  if (!s.encodingGiven && PreScannedAsUtf8(s, stream)) return Ending::Continue;
  if (!s.encodingGiven && RecogniseEncoding(s, stream) != Ending::Continue) return Ending::Stop;
  long long badLine = 0;
  TextFault fault;
  switch (PreScan(s, stream, &badLine, &fault)) {
    case PreScanResult::Ok:
      return Ending::Continue;
    case PreScanResult::OpenFailed:
      SayOpenFailed(s.CsvNameBuffer, stream.openError);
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
    case PreScanResult::OpenQuote:
      SayRecordFault(s, RecordRead::OpenQuote);
      break;
    case PreScanResult::StrayAfterQuote:
      SayRecordFault(s, RecordRead::StrayByte);
      break;
    case PreScanResult::FieldCountDiffers:
      SayRecordFault(s, RecordRead::FieldCount);
      break;
  }
  return Ending::Stop;
}

RecordRead ReadRecord(RunStorage& s, CsvStream& stream, long long* lineNumber) {
  FieldScan scan;
  const RecordRead read = ReadRecordLines(s, stream, lineNumber, scan, nullptr, true);
  if (read != RecordRead::Record) return read;
  // Skipped records keep their numbers, so that the log numbers every record as the file does.
  ++s.recordNumber;
  if (s.recordNumber <= s.skipRecords) return RecordRead::Passed;
  // The file may have changed since the pre-scan.
  if (scan.fields != s.csvColumnCount) {
    NoteFieldCount(s, scan, s.recordNumber);
    return RecordRead::FieldCount;
  }
  if (s.csvQuoting != 0) SplitLoadedRecord(s, s.recordLength);
  return RecordRead::Record;
}

void SplitRecord(RunStorage& s) { SplitLoadedRecord(s, static_cast<int>(strlen(s.LineBuffer))); }

}  // namespace rowfeed
