#include "db/client/row.h"

#include <string.h>

namespace rowfeed::client {

const char* DateMaskText(DateMask mask) {
  switch (mask) {
    case DateMask::YearToSecond:
      break;
  }
  return "'YYYY/MM/DD HH24:MI:SS'";
}

int KeepValues(const RowValue* from, int count, RowValue* to, char* bytes) {
  int used = 0;
  for (int i = 0; i < count; ++i) {
    to[i] = from[i];
    if (from[i].textLength <= 0) continue;
    memcpy(bytes + used, from[i].text, static_cast<size_t>(from[i].textLength));
    to[i].text = bytes + used;
    used += from[i].textLength;
  }
  return used;
}

}  // namespace rowfeed::client
