#include "base/messages.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace rowfeed {

namespace {

const char* const Utf8Texts[] = {
#define ROWFEED_MESSAGE_UTF8(name, text) message_text::name,
    ROWFEED_MESSAGES(ROWFEED_MESSAGE_UTF8)
#undef ROWFEED_MESSAGE_UTF8
};
static_assert(sizeof(Utf8Texts) / sizeof(Utf8Texts[0]) == static_cast<size_t>(Msg::Count),
              "one text per message");

// A CP932 character is never longer than its UTF-8 form, so the UTF-8 sizes bound the CP932
// texts with their NULs.
constexpr size_t Cp932StorageSize = 0
// One term of the sum each: no parentheses around it.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define ROWFEED_MESSAGE_SIZE(name, text) +sizeof(text)
    ROWFEED_MESSAGES(ROWFEED_MESSAGE_SIZE)
#undef ROWFEED_MESSAGE_SIZE
    ;
char Cp932Storage[Cp932StorageSize];
const char* Cp932Texts[static_cast<int>(Msg::Count)];
bool cp932Ready = false;

bool shiftJisConsole = false;

bool IsShiftJisCodeset(const char* codeset) {
  if (codeset == nullptr) return false;
  return strcasecmp(codeset, "SHIFT_JIS") == 0 || strcasecmp(codeset, "SHIFT-JIS") == 0 ||
         strcasecmp(codeset, "SJIS") == 0 || strcasecmp(codeset, "CP932") == 0 ||
         strcasecmp(codeset, "WINDOWS-31J") == 0 || strcasecmp(codeset, "MS932") == 0;
}

}  // namespace

bool PrepareShiftJisTexts() {
  if (cp932Ready) return true;
  iconv_t cd = iconv_open("CP932", "UTF-8");
  // iconv_open's failure value is the pointer (iconv_t)-1.
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;  // NOLINT(performance-no-int-to-ptr)
  char* out = Cp932Storage;
  size_t outLeft = sizeof(Cp932Storage);
  bool ok = true;
  for (int i = 0; ok && i < static_cast<int>(Msg::Count); ++i) {
    Cp932Texts[i] = out;
    char* in = const_cast<char*>(Utf8Texts[i]);
    size_t inLeft = strlen(Utf8Texts[i]) + 1;  // the NUL too
    ok = iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
  }
  iconv_close(cd);
  cp932Ready = ok;
  return ok;
}

namespace {

// The C library's error text, copied out of the user's locale before it is freed again.
char systemErrorText[256];

// One formatted message; a longer one is formatted again into memory of its size.
char formatted[4 * EngineTextSize];

// The messages that carry an engine's text, which may run to several lines (PostgreSQL's
// DETAIL and HINT) and quotes values from the file: a key value holding a line feed must not
// start a console line of its own, where it could pass for one of the program's.
bool IndentsContinuations(Msg id) { return id == Msg::ErrorLine || id == Msg::CheckFailure; }

// Writes `n` bytes to standard output with every control byte escaped (\x1b): a value from
// the file or an engine's text must not reach the terminal as a command (ESC]52 writes the
// clipboard). The line feed stays, and with `indent` two blanks follow each that a line follows; C1
// controls are escaped as UTF-8 has them (C2 80 to C2 9F), since in CP932 those bytes lead
// double-byte characters.
void WriteEscaped(const char* text, size_t n, bool indent) {
  static const char Digits[] = "0123456789abcdef";
  size_t from = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int code = -1;
    size_t width = 1;
    if (c == '\n') {
      if (!indent || i + 1 == n || text[i + 1] == '\n') continue;
      fwrite(text + from, 1, i + 1 - from, stdout);
      fwrite("  ", 1, 2, stdout);
      from = i + 1;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      code = c;
    } else if (c == 0xC2 && !shiftJisConsole && i + 1 < n) {
      const unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        code = next;
        width = 2;
      }
    }
    if (code < 0) continue;
    fwrite(text + from, 1, i - from, stdout);
    const char escaped[4] = {'\\', 'x', Digits[code >> 4], Digits[code & 0x0F]};
    fwrite(escaped, 1, sizeof escaped, stdout);
    i += width - 1;
    from = i + 1;
  }
  fwrite(text + from, 1, n - from, stdout);
}

void SayFormatted(Msg id, va_list ap) {
  const char* format = MessageText(id);
  const bool indent = IndentsContinuations(id);
  va_list again;
  va_copy(again, ap);
  const int n = vsnprintf(formatted, sizeof formatted, format, ap);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(n) < sizeof formatted) {
    WriteEscaped(formatted, static_cast<size_t>(n), indent);
  } else if (char* longer = static_cast<char*>(malloc(static_cast<size_t>(n) + 1))) {
    vsnprintf(longer, static_cast<size_t>(n) + 1, format, again);
    WriteEscaped(longer, static_cast<size_t>(n), indent);
    free(longer);
  }
  va_end(again);
}

}  // namespace

const char* SystemErrorText(int error) {
  // The program runs in the C locale; the user's is taken for this text alone (rare: a file
  // that does not open), and left again at once. One thread: nothing else reads it meanwhile.
  const bool user = setlocale(LC_ALL, "") != nullptr;
  snprintf(systemErrorText, sizeof systemErrorText, "%s", strerror(error));
  if (user) setlocale(LC_ALL, "C");
  return systemErrorText;
}

bool SelectConsoleEncoding() {
  bool shiftJis = false;
  if (setlocale(LC_ALL, "") != nullptr) shiftJis = IsShiftJisCodeset(nl_langinfo(CODESET));
  // Everything else the program does is byte-exact; keep the C locale for it.
  setlocale(LC_ALL, "C");
  shiftJisConsole = false;
  if (!shiftJis) return true;
  if (!PrepareShiftJisTexts()) {
    SAY(ConsoleTextNotConvertible, "CP932");
    return false;
  }
  shiftJisConsole = true;
  return true;
}

bool ConsoleIsShiftJis() { return shiftJisConsole; }
void SetConsoleShiftJis(bool shiftJis) { shiftJisConsole = shiftJis && PrepareShiftJisTexts(); }

const char* MessageText(Msg id, bool shiftJis) {
  int i = static_cast<int>(id);
  if (!shiftJis) return Utf8Texts[i];
  return cp932Ready ? Cp932Texts[i] : nullptr;
}

const char* MessageText(Msg id) { return MessageText(id, shiftJisConsole); }

void SayText(Msg id, const char* utf8, ...) {
  va_list ap;
  va_start(ap, utf8);
  SayFormatted(id, ap);
  va_end(ap);
}

void SayTextNow(Msg id, const char* utf8, ...) {
  va_list ap;
  va_start(ap, utf8);
  SayFormatted(id, ap);
  va_end(ap);
  fflush(stdout);
}

void FormatText(char* out, int size, Msg id, const char* utf8, ...) {
  if (size <= 0) return;
  va_list ap;
  va_start(ap, utf8);
  if (vsnprintf(out, static_cast<size_t>(size), MessageText(id), ap) < 0) out[0] = '\0';
  va_end(ap);
}

void WarnText(Msg id, const char* /*utf8*/) {
  fputs(MessageText(id), stderr);
  fflush(stderr);
}

}  // namespace rowfeed
