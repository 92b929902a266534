#include "base/messages.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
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
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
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
  vprintf(MessageText(id), ap);
  va_end(ap);
}

void SayTextNow(Msg id, const char* utf8, ...) {
  va_list ap;
  va_start(ap, utf8);
  vprintf(MessageText(id), ap);
  va_end(ap);
  fflush(stdout);
}

void WarnText(Msg id, const char* /*utf8*/) {
  fputs(MessageText(id), stderr);
  fflush(stderr);
}

}  // namespace rowfeed
