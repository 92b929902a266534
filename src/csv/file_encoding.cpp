#include "csv/file_encoding.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include "base/encoding.h"
#include "base/interrupt.h"
#include "base/messages.h"

namespace rowfeed {

namespace {

bool StartsWith(const char* line, int length, const char* mark, int n) {
  return length >= n && memcmp(line, mark, static_cast<size_t>(n)) == 0;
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

void CheckCandidates(CsvStream& stream, const char* name, char* line, int from, int to,
                     Verdicts& v) {
  if (CsvOpen(stream, name) != 0) {
    v.unreadable = true;
    return;
  }
  long long lineNumber = 0;
  int length = 0;
  while (!stream.eof && !StopRequested()) {
    ++lineNumber;
    if (CsvReadLine(stream, line, &length) != LineStatus::Ok) {
      v.unreadable = true;
      break;
    }
    int n = length > 0 && line[length - 1] == '\n' ? length - 1 : length;
    // A NUL is refused by the pre-scan whatever the encoding; the text before it decides.
    const void* nul = memchr(line, '\0', static_cast<size_t>(n));
    if (nul != nullptr) n = static_cast<int>(static_cast<const char*>(nul) - line);
    if (IsAscii(line, n)) continue;
    for (int e = from; e < to; ++e) {
      int bad = 0;
      if (IsValidText(Candidates[e], line, n, &bad)) continue;
      if (v.badLines[e]++ == 0) {
        DescribeFault(Candidates[e], line, n, bad, &v.first[e]);
        v.first[e].line = lineNumber;
      }
    }
  }
  CsvClose(stream);
}

}  // namespace

PreScanResult RefuseLineText(const char* line, int length, int bad, int nulAt, TextFault* fault) {
  if (bad >= 0) {
    DescribeFault(FileEncoding(), line, length, bad, fault);
    return PreScanResult::InvalidText;
  }
  fault->offset = nulAt + 1;
  memcpy(fault->hex, "00", 3);
  return PreScanResult::NulByte;
}

PreScanResult CheckByteOrderMark(const char* line, int length) {
  if (StartsWith(line, length, "\xEF\xBB\xBF", 3)) return PreScanResult::Utf8BomRefused;
  if (StartsWith(line, length, "\xFF\xFE", 2) || StartsWith(line, length, "\xFE\xFF", 2) ||
      StartsWith(line, length, "\x00\x00\xFE\xFF", 4)) {
    return PreScanResult::WideBom;
  }
  return PreScanResult::Ok;
}

int ReadHead(const char* name, char* head) {
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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

Ending RecogniseEncoding(CsvStream& stream, const char* name, char* line) {
  // A mark decides: UTF-8's, checked as that by the pre-scan; a wide one, which the
  // pre-scan refuses for what it is.
  char head[4];
  const int n = ReadHead(name, head);
  if (CheckByteOrderMark(head, n) == PreScanResult::Utf8BomRefused) {
    SetFileEncoding(Encoding::Utf8);
    return Ending::Continue;
  }
  if (CheckByteOrderMark(head, n) == PreScanResult::WideBom) return Ending::Continue;
  Verdicts v;
  CheckCandidates(stream, name, line, 0, 1, v);
  // Valid UTF-8 (pure ASCII too), or a file the pre-scan refuses for what it is anyway.
  if (v.unreadable || v.badLines[0] == 0 || StopRequested()) {
    if (!v.unreadable && v.badLines[0] == 0) SetFileEncoding(Encoding::Utf8);
    return Ending::Continue;
  }
  CheckCandidates(stream, name, line, 1, CandidateCount, v);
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

}  // namespace rowfeed
