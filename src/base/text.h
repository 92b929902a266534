// Bounded text: every SQL text of the program is composed by appending to a fixed buffer.
#pragma once

#include <string.h>

#include "base/encoding.h"

namespace rowfeed {

// Appends to `out`, which holds at most `capacity` bytes of text and its NUL. A piece that
// does not fit is not written and turns `fits` false for good, so a caller tests once at the
// end; nothing ever goes past the buffer.
struct TextWriter {
  char* out;
  int capacity;  // bytes of text, the NUL not counted
  int used;
  bool fits;

  // Inline: the builder calls these several times for every value of every record.
  void Put(const char* text, int n) {
    if (!fits || used + n > capacity) {
      fits = false;
      return;
    }
    memcpy(out + used, text, static_cast<size_t>(n));
    used += n;
  }
  void Put(const char* text) { Put(text, static_cast<int>(strlen(text))); }
  // The text with every apostrophe written twice: the one escape a literal needs.
  void PutDoubled(const char* text, int n);
  void PutDoubled(const char* text);
  // The name in double quotes, every '"' of it written twice: an exact identifier.
  void PutQuotedName(const char* name);
  // NUL after the text written so far.
  void Terminate() { out[used] = '\0'; }
};

// Changes a to z to A to Z and nothing else. With `shiftJis`, the second byte of a double-byte
// character is left alone (ッ is 0x83 0x62 and stays ッ).
void UpperAscii(char* text, bool shiftJis);
// The same for a text in `encoding`: only CP932 has trail bytes in the ASCII range.
inline void UpperAscii(char* text, Encoding encoding) {
  UpperAscii(text, encoding == Encoding::Cp932);
}

}  // namespace rowfeed
