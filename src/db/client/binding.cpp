#include "db/client/binding.h"

namespace rowfeed::client {

namespace {

bool FitsText(const Row& row, int length) {
  if (row.count < 0 || row.count > MaxColumns) return false;
  int end = 0;  // of the token before
  for (int i = 0; i < row.count; ++i) {
    const RowValue& v = row.value[i];
    if (v.offset < end || v.length < 0 || v.offset + v.length > length) return false;
    end = v.offset + v.length;
  }
  return true;
}

bool IsQuoted(RowValue::Kind kind) { return kind == RowValue::Text || kind == RowValue::Date; }

// The quoted values' bytes in UTF-8 in b.utf8Values, and every token where it stands in the
// converted text: the text before the first token grew by `headGrowth`.
bool ConvertValues(const Row& row, Codec& codec, int converted, int length, Binding& b) {
  BoundStatement& out = b.bound;
  int used = 0;
  int growth = 0;  // of the values so far
  for (int i = 0; i < row.count; ++i) {
    RowValue& v = out.value[i];
    v = row.value[i];
    if (!IsQuoted(v.kind)) continue;
    int n = 0;
    if (!codec.BytesToEngine(v.text, v.textLength, b.utf8Values + used,
                             static_cast<int>(sizeof b.utf8Values) - used, &n)) {
      return false;
    }
    v.text = b.utf8Values + used;
    used += n;
    growth += n - v.textLength;
    v.textLength = n;
    v.length += n - row.value[i].textLength;
  }
  // The head's growth is what the whole grew by beyond the values.
  const int headGrowth = converted - length - growth;
  if (headGrowth < 0) return false;
  int shift = headGrowth;
  for (int i = 0; i < row.count; ++i) {
    RowValue& v = out.value[i];
    v.offset += shift;
    if (v.offset + v.length > converted) return false;
    if (!IsQuoted(v.kind)) continue;
    shift += v.textLength - row.value[i].textLength;
    // A text the row does not describe: its tokens are not where they moved to.
    if (v.length < 2 || b.utf8Text[v.offset] != '\'' ||
        b.utf8Text[v.offset + v.length - 1] != '\'') {
      return false;
    }
  }
  return true;
}

}  // namespace

bool BindRow(const char* sql, int length, const Row& row, Codec& codec, Binding& b) {
  if (!FitsText(row, length)) return false;
  BoundStatement& out = b.bound;
  out.count = row.count;
  if (codec.File() == Encoding::Utf8) {
    out.sql = sql;
    out.length = length;
    for (int i = 0; i < row.count; ++i) out.value[i] = row.value[i];
    return true;
  }
  int converted = 0;
  if (!codec.BytesToEngine(sql, length, b.utf8Text, static_cast<int>(sizeof b.utf8Text),
                           &converted)) {
    return false;
  }
  out.sql = b.utf8Text;
  out.length = converted;
  return ConvertValues(row, codec, converted, length, b);
}

}  // namespace rowfeed::client
