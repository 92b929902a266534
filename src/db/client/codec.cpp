#include "db/client/codec.h"

#include <string.h>

#include <string>

#include "base/encoding.h"

namespace rowfeed::client {

namespace {

// Converts what may shrink but never grows (UTF-8 to CP932 or EUC-JP, or UTF-8 to UTF-8,
// which only turns invalid bytes into '?'); `text` as it is when `c` is not open.
void ConvertInto(Converter& c, const char* text, std::string* out) {
  if (c.handle == nullptr) {
    out->assign(text);
    return;
  }
  const int n = static_cast<int>(strlen(text));
  out->resize(static_cast<size_t>(n) + 1);
  int length = 0;
  ConvertLossy(c, text, n, &(*out)[0], n + 1, &length);
  out->resize(static_cast<size_t>(length));
}

}  // namespace

Codec::~Codec() {
  CloseConverter(toEngine_);
  CloseConverter(fromEngine_);
  CloseConverter(toConsole_);
}

void Codec::Follow() {
  if (opened_ && file_ == FileEncoding() && console_ == ConsoleEncoding()) return;
  file_ = FileEncoding();
  console_ = ConsoleEncoding();
  // glibc's iconv has all three; a failed open leaves the handle empty, checked at use.
  CloseConverter(toEngine_);
  if (file_ != Encoding::Utf8) OpenConverter(toEngine_, file_, Encoding::Utf8);
  OpenConverter(fromEngine_, Encoding::Utf8, file_);
  OpenConverter(toConsole_, Encoding::Utf8, console_);
  opened_ = true;
}

const char* Codec::ToEngine(const char* text, bool check, std::string* why) {
  // A UTF-8 file's statements go as they are: the pre-scan has checked their text.
  if (file_ == Encoding::Utf8 && !check) return text;
  const int n = static_cast<int>(strlen(text));
  int bad = 0;
  if (file_ == Encoding::Utf8) {
    if (IsValidText(Encoding::Utf8, text, n, &bad)) return text;
  } else if (toEngine_.handle == nullptr) {
    *why = "no conversion from the file's encoding to UTF-8 is available";
    return nullptr;
  } else {
    int length = 0;
    switch (Convert(toEngine_, text, n, engineText_, sizeof engineText_, &length, &bad)) {
      case Conversion::Ok:
        return engineText_;
      case Conversion::TooLong:
        *why = "the statement is too long to be converted to UTF-8";
        return nullptr;
      case Conversion::Invalid:
        break;
    }
  }
  *why = "the statement is not ";
  *why += EncodingName(file_);
  *why += " text from byte " + std::to_string(bad + 1);
  return nullptr;
}

bool Codec::BytesToEngine(const char* in, int n, char* out, int capacity, int* length) {
  if (toEngine_.handle == nullptr) return false;
  int bad = 0;
  return Convert(toEngine_, in, n, out, capacity, length, &bad) == Conversion::Ok;
}

void Codec::FromEngine(const char* text, std::string* out) { ConvertInto(fromEngine_, text, out); }

void Codec::ToConsole(const char* text, std::string* out) { ConvertInto(toConsole_, text, out); }

}  // namespace rowfeed::client
