#include "load/column_note.h"

#include <stdio.h>
#include <string.h>

#include "base/encoding.h"
#include "base/limits.h"
#include "base/messages.h"
#include "load/insert_builder.h"

namespace rowfeed {

namespace {

// Characters of a value shown; a longer one is cut there and its length said.
constexpr int ShownChars = 40;

// The field slot of the statement's value `value`: the slots in order, those left out ('-')
// skipped, as the builder writes them.
int SlotOfValue(const ColumnPlan& c, int value) {
  if (c.allColumns) return value;
  int slot = 0;
  for (int seen = 0; slot < MaxColumns; ++slot) {
    if (IsLeftOut(c.ColumnNameList[slot])) continue;
    if (seen++ == value) break;
  }
  return slot;
}

// The value whose column the engine names (as it keeps it); -1 when no value's, or two
// values', is.
int ValueNamed(const ColumnPlan& c, const char* name, int count) {
  int found = -1;
  for (int v = 0; v < count; ++v) {
    const int row = RowOfSlot(c, SlotOfValue(c, v));
    if (row >= c.rowCount || strcmp(c.ColumnTypeTable[row].realName, name) != 0) continue;
    if (found >= 0) return -1;
    found = v;
  }
  return found;
}

// The value's first ShownChars characters, in the file's encoding, each control byte written
// as the console writer writes it (\x0a): a line feed in a value must not start a line of its
// own in the console or in rowfeed.err. Its length in characters in *chars.
int Shown(const client::RowValue& v, char* out, int capacity, int* chars) {
  static const char Digits[] = "0123456789abcdef";
  const Encoding file = FileEncoding();
  int used = 0;
  *chars = 0;
  for (int i = 0; i < v.textLength;) {
    const unsigned char c = static_cast<unsigned char>(v.text[i]);
    int n = CharLength(file, c);
    if (n <= 0 || i + n > v.textLength) n = 1;
    ++*chars;
    const bool control = c < 0x20 || c == 0x7F ||
                         (file == Encoding::Utf8 && c == 0xC2 && n == 2 &&
                          static_cast<unsigned char>(v.text[i + 1]) <= 0x9F);
    if (*chars <= ShownChars && used + 5 < capacity) {
      if (control) {
        const unsigned char code = c == 0xC2 ? static_cast<unsigned char>(v.text[i + 1]) : c;
        const char escaped[4] = {'\\', 'x', Digits[code >> 4], Digits[code & 0x0F]};
        memcpy(out + used, escaped, sizeof escaped);
        used += 4;
      } else if (used + n < capacity) {
        memcpy(out + used, v.text + i, static_cast<size_t>(n));
        used += n;
      }
    }
    i += n;
  }
  out[used] = '\0';
  return used;
}

}  // namespace

void NoteFailedColumn(client::ODatabase& database, const ColumnPlan* columns, const char* sql,
                      int length, const client::Row& row) {
  if (columns == nullptr) return;
  int v = database.FailedColumn(sql, length, row);
  const std::string& named = database.LastFailure().columnName;
  if (v < 0 && !named.empty()) v = ValueNamed(*columns, named.c_str(), row.count);
  if (v < 0) return;
  const int slot = SlotOfValue(*columns, v);
  if (slot >= MaxColumns) return;
  const int dictionaryRow = RowOfSlot(*columns, slot);
  if (dictionaryRow >= columns->rowCount) return;

  char name[4 * DictionaryTextSize];
  int shownLength = 0;
  const char* realName = columns->ColumnTypeTable[dictionaryRow].realName;
  const char* shownName =
      TextForConsole(realName, static_cast<int>(strlen(realName)), &shownLength);
  snprintf(name, sizeof name, "%.*s", shownLength, shownName);

  char value[8 * ShownChars + 8];
  int chars = 0;
  const int n = Shown(row.value[v], value, static_cast<int>(sizeof value), &chars);
  const char* shownValue = TextForConsole(value, n, &shownLength);

  char line[sizeof name + 4 * sizeof value + 256];
  if (chars <= ShownChars) {
    snprintf(line, sizeof line, MessageText(Msg::FailedColumn), name, shownLength, shownValue);
  } else {
    snprintf(line, sizeof line, MessageText(Msg::FailedColumnCut), name, shownLength, shownValue,
             chars);
  }
  database.AddToErrorText(line);
}

}  // namespace rowfeed
