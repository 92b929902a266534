#include "db/client/row.h"

#include <string.h>

namespace rowfeed::client {

const char* DateMaskText(DateMask mask) {
  switch (mask) {
    case DateMask::YearToSecond:
      break;
    case DateMask::FileMask:
      return "";
  }
  return "'YYYY/MM/DD HH24:MI:SS'";
}

int KeepValues(const RowValue* from, int count, RowValue* to, const char* keptText, char* bytes) {
  int used = 0;
  for (int i = 0; i < count; ++i) {
    const RowValue& v = from[i];
    to[i] = v;
    if (v.textLength <= 0) continue;
    // A token that is the value itself, or the value between its quotes (no apostrophe
    // doubled), lends the kept text its bytes: only the others take room.
    const bool quoted = v.kind == RowValue::Text || v.kind == RowValue::Date;
    if (v.length == v.textLength + (quoted ? 2 : 0)) {
      to[i].text = keptText + v.offset + (quoted ? 1 : 0);
      continue;
    }
    memcpy(bytes + used, v.text, static_cast<size_t>(v.textLength));
    to[i].text = bytes + used;
    used += from[i].textLength;
  }
  return used;
}

}  // namespace rowfeed::client
