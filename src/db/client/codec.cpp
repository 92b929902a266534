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

// Where a character's form is kept in Codec::forms_: EUC-JP's two-byte codes, then its
// three-byte ones (0x8F lead), then the half-width kana (0x8E lead); CP932's by lead and
// trail byte, its one-byte codes above ASCII under lead 0. -1: no character of that shape.
constexpr int FormSlots = 3 * 65536;
int SlotOf(Encoding e, const unsigned char* c, int n) {
  if (e == Encoding::EucJp) {
    if (n == 2 && c[0] >= 0xA1 && c[1] >= 0xA1 && c[0] != 0xFF && c[1] != 0xFF) {
      return c[0] << 8 | c[1];
    }
    if (n == 2 && c[0] == 0x8E) return 2 * 65536 + c[1];
    if (n == 3 && c[0] == 0x8F && c[1] >= 0xA1 && c[2] >= 0xA1) return 65536 + (c[1] << 8 | c[2]);
    return -1;
  }
  if (n == 1) return c[0];
  return c[0] << 8 | c[1];
}

}  // namespace

uint32_t Codec::FormOf(const unsigned char* c, int n, uint32_t& entry) {
  char out[8] = {};
  int length = 0;
  int bad = 0;
  const Conversion r =
      Convert(toEngine_, reinterpret_cast<const char*>(c), n, out, sizeof out, &length, &bad);
  // One character out, so that iconv read the bytes as one character, as they are split here.
  const auto lead = static_cast<unsigned char>(out[0]);
  const int one = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  uint32_t form = 0;
  if (r == Conversion::Ok && length >= 1 && length <= 3 && length == one) {
    form = static_cast<uint32_t>(length) << 24;
    for (int i = 0; i < length; ++i)
      form |= static_cast<uint32_t>(static_cast<unsigned char>(out[i])) << (8 * i);
  }
  entry = form | 0x80000000u;
  return form;
}

bool Codec::KnownToEngine(const char* in, int n, char* out, int capacity, int* length) {
  if (forms_.empty()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(in);
  int used = 0;
  for (int i = 0; i < n;) {
    if (p[i] < 0x80) {
      if (used + 1 >= capacity) return false;
      out[used++] = static_cast<char>(p[i++]);
      continue;
    }
    const int size = CharLength(file_, p[i]);
    if (size > n - i) return false;
    const int slot = SlotOf(file_, p + i, size);
    if (slot < 0) return false;
    uint32_t& entry = forms_[static_cast<size_t>(slot)];
    const uint32_t form = entry != 0 ? entry & 0x7FFFFFFFu : FormOf(p + i, size, entry);
    const int bytes = static_cast<int>(form >> 24);
    if (bytes == 0 || used + bytes >= capacity) return false;
    for (int k = 0; k < bytes; ++k) out[used++] = static_cast<char>(form >> (8 * k));
    i += size;
  }
  out[used] = '\0';
  *length = used;
  return true;
}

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
  // Characters are known one by one only where ASCII converts to itself, as it should.
  forms_.clear();
  if (toEngine_.handle == nullptr) return;
  char ascii[128];
  char same[129];
  for (int i = 0; i < 128; ++i) ascii[i] = static_cast<char>(i);
  int length = 0;
  int bad = 0;
  if (Convert(toEngine_, ascii, 128, same, sizeof same, &length, &bad) == Conversion::Ok &&
      length == 128 && memcmp(ascii, same, 128) == 0) {
    forms_.assign(FormSlots, 0);
  }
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
    if (KnownToEngine(text, n, engineText_, sizeof engineText_, &length)) return engineText_;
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
  if (KnownToEngine(in, n, out, capacity, length)) return true;
  int bad = 0;
  return Convert(toEngine_, in, n, out, capacity, length, &bad) == Conversion::Ok;
}

void Codec::FromEngine(const char* text, std::string* out) { ConvertInto(fromEngine_, text, out); }

void Codec::ToConsole(const char* text, std::string* out) { ConvertInto(toConsole_, text, out); }

}  // namespace rowfeed::client
