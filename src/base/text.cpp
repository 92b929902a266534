/*
 * Escapes literals and names piece by piece through Put, whose capacity check therefore covers
 * every byte, and upper-cases ASCII in place.
 */
#include "base/text.h"

#include <string.h>

namespace rowfeed {

void TextWriter::PutDoubled(const char* text, int n) {
  const char* end = text + n;
  while (fits && text < end) {
    const char* quote =
        static_cast<const char*>(memchr(text, '\'', static_cast<size_t>(end - text)));
    if (quote == nullptr) {
      Put(text, static_cast<int>(end - text));
      return;
    }
    // The run goes out with its apostrophe, then a second one: O'Brien is written as O', ' and
    // Brien.
    Put(text, static_cast<int>(quote - text + 1));
    Put("'", 1);
    text = quote + 1;
  }
}

void TextWriter::PutDoubled(const char* text) { PutDoubled(text, static_cast<int>(strlen(text))); }

void TextWriter::PutQuotedName(const char* name) {
  Put("\"", 1);
  for (const char* p = name; *p != '\0'; ++p) {
    Put(p, 1);
    if (*p == '"') Put("\"", 1);
  }
  Put("\"", 1);
}

void UpperAscii(char* text, bool shiftJis) {
  for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p != '\0'; ++p) {
    if (shiftJis && CharLength(Encoding::Cp932, *p) == 2) {
      // A lead byte right before the NUL has no trail byte; skipping two would carry the loop past
      // the text's end.
      if (p[1] == '\0') break;
      ++p;  // the trail byte may look like a to z; it is part of the character
      continue;
    }
    if (*p >= 'a' && *p <= 'z') *p = static_cast<unsigned char>(*p - 0x20);
  }
}

}  // namespace rowfeed
