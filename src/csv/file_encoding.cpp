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
  JapaneseEvidence evidence[CandidateCount];  // of the lines valid in each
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
      if (IsValidText(Candidates[e], line, n, &bad)) {
        if (Candidates[e] != Encoding::Utf8) WeighJapanese(Candidates[e], line, n, v.evidence[e]);
        continue;
      }
      if (v.badLines[e]++ == 0) {
        DescribeFault(Candidates[e], line, n, bad, &v.first[e]);
        v.first[e].line = lineNumber;
      }
    }
  }
  CsvClose(stream);
}

// Half-width katakana (one byte in CP932, after 8E in EUC-JP): common but for ｡｢｣､･, which
// EUC-JP's kana lead bytes A4 and A5 become when EUC-JP is read as CP932.
bool IsCommonHalfWidth(unsigned char c) { return c >= 0xA6 && c <= 0xDF; }

// A JIS X 0208 character by its row (1 to 94): punctuation, full-width letters and digits,
// hiragana, katakana, the first level of kanji.
bool IsCommonRow(int row) { return row == 1 || (row >= 3 && row <= 5) || (row >= 16 && row <= 47); }

// The row of CP932's double-byte character with lead byte `lead` and trail byte `trail`.
int Cp932Row(unsigned char lead, unsigned char trail) {
  const int pair = lead <= 0x9F ? lead - 0x81 : lead - 0xC1;
  return pair * 2 + (trail >= 0x9F ? 2 : 1);
}

// One character at `p` (not ASCII) of `left` bytes: its length, and *common.
int WeighCp932(const unsigned char* p, int left, bool* common) {
  if (p[0] >= 0xA1 && p[0] <= 0xDF) {
    *common = IsCommonHalfWidth(p[0]);
    return 1;
  }
  *common = left >= 2 && IsCommonRow(Cp932Row(p[0], p[1]));
  return left >= 2 ? 2 : 1;
}

// A byte 80 to 9F but 8E and 8F is a C1 control to EUC-JP-MS (*control): no text has one, but
// CP932's lead bytes are those.
int WeighEucJp(const unsigned char* p, int left, bool* common, bool* control) {
  *common = false;
  *control = p[0] <= 0x9F && p[0] != 0x8E && p[0] != 0x8F;
  if (*control) return 1;
  if (p[0] == 0x8E) {
    *common = left >= 2 && IsCommonHalfWidth(p[1]);
    return left >= 2 ? 2 : 1;
  }
  if (p[0] == 0x8F) return left >= 3 ? 3 : left;  // JIS X 0212: rare in any text
  *common = left >= 2 && IsCommonRow(p[0] - 0xA0);
  return left >= 2 ? 2 : 1;
}

}  // namespace

void WeighJapanese(Encoding encoding, const char* text, int n, JapaneseEvidence& evidence) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  for (int i = 0; i < n;) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    bool common = false;
    bool control = false;
    i += encoding == Encoding::Cp932 ? WeighCp932(p + i, n - i, &common)
                                     : WeighEucJp(p + i, n - i, &common, &control);
    ++evidence.total;
    if (common) ++evidence.common;
    if (control) ++evidence.controls;
  }
}

bool JudgeJapanese(const JapaneseEvidence& cp932, const JapaneseEvidence& eucJp,
                   Encoding* encoding) {
  if (cp932.total == 0 || eucJp.total == 0) return false;
  if (eucJp.controls > 0) {
    *encoding = Encoding::Cp932;
    return true;
  }
  // The shares common/total compared in whole numbers: ahead by a quarter at least.
  const long long lead = cp932.common * eucJp.total - eucJp.common * cp932.total;
  const long long quarter = cp932.total * eucJp.total;
  const bool cp932Ahead = 4 * lead >= quarter;
  if (!cp932Ahead && -4 * lead < quarter) return false;
  // A few symbols or Greek letters are no evidence, however far ahead.
  const JapaneseEvidence& ahead = cp932Ahead ? cp932 : eucJp;
  if (3 * ahead.common < 2 * ahead.total) return false;
  *encoding = cp932Ahead ? Encoding::Cp932 : Encoding::EucJp;
  return true;
}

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
  const int cp932 = 1;
  const int eucJp = 2;
  if (v.badLines[cp932] == 0 || v.badLines[eucJp] == 0) {
    Encoding chosen = v.badLines[cp932] == 0 ? Encoding::Cp932 : Encoding::EucJp;
    // Valid in both: EUC-JP text is often valid CP932 byte for byte, and short CP932 text
    // valid EUC-JP; which comes first proves nothing.
    if (v.badLines[cp932] == 0 && v.badLines[eucJp] == 0 &&
        !JudgeJapanese(v.evidence[cp932], v.evidence[eucJp], &chosen)) {
      SAY(EncodingAmbiguous);
      return Ending::Stop;
    }
    SetFileEncoding(chosen);
    SAY(EncodingRecognised, EncodingName(chosen));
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
