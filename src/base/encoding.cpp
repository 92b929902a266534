#include "base/encoding.h"

#include <errno.h>
#include <iconv.h>
#include <string.h>
#include <strings.h>

#include "base/limits.h"
#include "base/messages.h"

namespace rowfeed {

namespace {

bool fileEncodingSet = false;
Encoding fileEncoding = Encoding::Utf8;

// EUC-JP is read with the Microsoft table (NEC and IBM extensions: ①, ㈱, 髙), as CP932 is:
// the same characters come out of the same text in either encoding.
const char* IconvName(Encoding e) {
  switch (e) {
    case Encoding::Cp932:
      return "CP932";
    case Encoding::EucJp:
      return "EUC-JP-MS";
    case Encoding::Utf8:
      break;
  }
  return "UTF-8";
}

iconv_t Descriptor(const Converter& c) { return static_cast<iconv_t>(c.handle); }

// The UTF-8 automaton: each byte falls in one class, and (state, class) gives the next state.
// The states say what the current sequence still needs.
enum Utf8State : unsigned char {
  Start,    // between characters
  Reject,   // a byte that no sequence may have here
  Tail1,    // one continuation byte (80-BF) to go
  Tail2,    // two to go
  Tail3,    // three to go
  AfterE0,  // A0-BF, then one: no overlong three-byte form
  AfterED,  // 80-9F, then one: no surrogate
  AfterF0,  // 90-BF, then two: no overlong four-byte form
  AfterF4,  // 80-8F, then two: nothing above U+10FFFF
  StateCount
};

enum Utf8Class : unsigned char {
  Ascii,   // 00-7F
  Cont80,  // 80-8F
  Cont90,  // 90-9F
  ContA0,  // A0-BF
  Never,   // C0, C1, F5-FF
  Lead2,   // C2-DF
  LeadE0,  // E0
  Lead3,   // E1-EC, EE, EF
  LeadED,  // ED
  LeadF0,  // F0
  Lead4,   // F1-F3
  LeadF4,  // F4
  ClassCount
};

struct Utf8Tables {
  unsigned char byteClass[256];
  unsigned char next[StateCount][ClassCount];
};

constexpr Utf8Tables MakeUtf8Tables() {
  Utf8Tables t{};
  for (int b = 0; b < 256; ++b) {
    unsigned char c = Never;
    if (b < 0x80) c = Ascii;
    else if (b < 0x90) c = Cont80;
    else if (b < 0xA0) c = Cont90;
    else if (b < 0xC0) c = ContA0;
    else if (b < 0xC2) c = Never;
    else if (b < 0xE0) c = Lead2;
    else if (b == 0xE0) c = LeadE0;
    else if (b == 0xED) c = LeadED;
    else if (b < 0xF0) c = Lead3;
    else if (b == 0xF0) c = LeadF0;
    else if (b < 0xF4) c = Lead4;
    else if (b == 0xF4) c = LeadF4;
    t.byteClass[b] = c;
  }
  for (int s = 0; s < StateCount; ++s) {
    for (int c = 0; c < ClassCount; ++c) t.next[s][c] = Reject;
  }
  t.next[Start][Ascii] = Start;
  t.next[Start][Lead2] = Tail1;
  t.next[Start][LeadE0] = AfterE0;
  t.next[Start][Lead3] = Tail2;
  t.next[Start][LeadED] = AfterED;
  t.next[Start][LeadF0] = AfterF0;
  t.next[Start][Lead4] = Tail3;
  t.next[Start][LeadF4] = AfterF4;
  for (int c = Cont80; c <= ContA0; ++c) {
    t.next[Tail1][c] = Start;
    t.next[Tail2][c] = Tail1;
    t.next[Tail3][c] = Tail2;
  }
  t.next[AfterE0][ContA0] = Tail1;
  t.next[AfterED][Cont80] = Tail1;
  t.next[AfterED][Cont90] = Tail1;
  t.next[AfterF0][Cont90] = Tail2;
  t.next[AfterF0][ContA0] = Tail2;
  t.next[AfterF4][Cont80] = Tail2;
  return t;
}

constexpr Utf8Tables utf8Tables = MakeUtf8Tables();

}  // namespace

bool ParseEncodingName(const char* name, Encoding* encoding) {
  static const struct {
    const char* name;
    Encoding encoding;
  } names[] = {
      {"UTF-8", Encoding::Utf8},  {"UTF8", Encoding::Utf8},         {"CP932", Encoding::Cp932},
      {"SJIS", Encoding::Cp932},  {"Shift_JIS", Encoding::Cp932},   {"Shift-JIS", Encoding::Cp932},
      {"MS932", Encoding::Cp932}, {"Windows-31J", Encoding::Cp932}, {"EUC-JP", Encoding::EucJp},
      {"EUCJP", Encoding::EucJp},
  };
  for (const auto& n : names) {
    if (strcasecmp(name, n.name) == 0) {
      *encoding = n.encoding;
      return true;
    }
  }
  return false;
}

Encoding ConsoleEncoding() { return ConsoleIsShiftJis() ? Encoding::Cp932 : Encoding::Utf8; }
Encoding FileEncoding() { return fileEncodingSet ? fileEncoding : ConsoleEncoding(); }
void SetFileEncoding(Encoding encoding) {
  fileEncoding = encoding;
  fileEncodingSet = true;
}
void ResetFileEncoding() { fileEncodingSet = false; }

const char* EncodingName(Encoding e) {
  switch (e) {
    case Encoding::Cp932:
      return "CP932";
    case Encoding::EucJp:
      return "EUC-JP";
    case Encoding::Utf8:
      break;
  }
  return "UTF-8";
}

int CharLength(Encoding e, unsigned char c) {
  if (c < 0x80) return 1;
  switch (e) {
    case Encoding::Utf8:
      if (c >= 0xC2 && c <= 0xDF) return 2;
      if (c >= 0xE0 && c <= 0xEF) return 3;
      if (c >= 0xF0 && c <= 0xF4) return 4;
      return 1;
    case Encoding::Cp932:
      return ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) ? 2 : 1;
    case Encoding::EucJp:
      if (c == 0x8F) return 3;  // JIS X 0212
      if (c == 0x8E || (c >= 0xA1 && c <= 0xFE)) return 2;
      return 1;
  }
  return 1;
}

int OpenConverter(Converter& c, Encoding from, Encoding to) {
  CloseConverter(c);
  iconv_t cd = iconv_open(IconvName(to), IconvName(from));
  // iconv_open's failure value is the pointer (iconv_t)-1.
  if (cd == reinterpret_cast<iconv_t>(-1)) return -1;  // NOLINT(performance-no-int-to-ptr)
  c.handle = cd;
  c.from = from;
  c.to = to;
  return 0;
}

void CloseConverter(Converter& c) {
  if (c.handle != nullptr) iconv_close(Descriptor(c));
  c.handle = nullptr;
}

Conversion Convert(Converter& c, const char* in, int n, char* out, int capacity, int* length,
                   int* badOffset) {
  iconv_t cd = Descriptor(c);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in);
  size_t srcLeft = static_cast<size_t>(n);
  char* dst = out;
  size_t dstLeft = capacity > 0 ? static_cast<size_t>(capacity - 1) : 0;  // room for the NUL
  Conversion result = Conversion::Ok;
  if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) {
    if (errno == E2BIG) {
      result = Conversion::TooLong;
    } else {
      result = Conversion::Invalid;
      if (badOffset != nullptr) *badOffset = static_cast<int>(src - in);
    }
  } else if (iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1)) {
    result = Conversion::TooLong;
  }
  if (capacity > 0) *dst = '\0';
  *length = static_cast<int>(dst - out);
  return result;
}

Conversion ConvertLossy(Converter& c, const char* in, int n, char* out, int capacity, int* length) {
  int used = 0;
  int done = 0;
  for (;;) {
    int piece = 0;
    int bad = 0;
    Conversion r = Convert(c, in + done, n - done, out + used, capacity - used, &piece, &bad);
    used += piece;
    if (r != Conversion::Invalid) {
      *length = used;
      return r;
    }
    if (used + 2 > capacity) {
      *length = used;
      return Conversion::TooLong;
    }
    out[used++] = '?';
    out[used] = '\0';
    done += bad;
    const int skip = CharLength(c.from, static_cast<unsigned char>(in[done]));
    done += skip < n - done ? skip : n - done;
  }
}

bool IsValidUtf8(const char* text, int n, int* badOffset) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  int state = Start;
  int sequence = 0;  // where the current character began
  int i = 0;
  while (i < n) {
    // Most text is ASCII: eight bytes at a time between characters.
    if (state == Start) {
      while (n - i >= 8) {
        unsigned long long word;
        memcpy(&word, bytes + i, sizeof word);
        if ((word & 0x8080808080808080ULL) != 0) break;
        i += 8;
      }
      if (i == n) break;
      sequence = i;
    }
    state = utf8Tables.next[state][utf8Tables.byteClass[bytes[i]]];
    if (state == Reject) break;
    ++i;
  }
  if (state == Start) return true;
  if (badOffset != nullptr) *badOffset = sequence;
  return false;
}

bool IsValidText(Encoding encoding, const char* text, int n, int* badOffset) {
  if (encoding == Encoding::Utf8) return IsValidUtf8(text, n, badOffset);
  static Converter toUtf8[3];
  Converter& c = toUtf8[static_cast<int>(encoding)];
  if (c.handle == nullptr && OpenConverter(c, encoding, Encoding::Utf8) != 0) return false;
  iconv_t cd = Descriptor(c);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(text);
  size_t srcLeft = static_cast<size_t>(n);
  char scratch[4096];
  // Only the verdict matters: the output is thrown away a buffer at a time.
  for (;;) {
    char* dst = scratch;
    size_t dstLeft = sizeof scratch;
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1)) return true;
    if (errno != E2BIG) break;
  }
  if (badOffset != nullptr) *badOffset = static_cast<int>(src - text);
  return false;
}

const char* TextForConsole(const char* text, int n, int* shownLength) {
  static Converter toConsole;
  static char shown[3 * QueryBufferSize];
  const Encoding file = FileEncoding();
  const Encoding console = ConsoleEncoding();
  *shownLength = n;
  if (file == console) return text;
  if (toConsole.handle == nullptr || toConsole.from != file || toConsole.to != console) {
    if (OpenConverter(toConsole, file, console) != 0) return text;
  }
  ConvertLossy(toConsole, text, n, shown, sizeof shown, shownLength);
  return shown;
}

const char* TextForConsole(const char* text) {
  int length = 0;
  return TextForConsole(text, static_cast<int>(strlen(text)), &length);
}

}  // namespace rowfeed
