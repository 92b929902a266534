#include "db/client/date_text.h"

#include <string.h>

namespace rowfeed::client {

namespace {

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

bool IsLetter(unsigned char c) {
  const unsigned char lower = c | 0x20;
  return lower >= 'a' && lower <= 'z';
}

bool IsSeparatorChar(unsigned char c) {
  return c > 0x20 && c < 0x7F && !IsDigit(c) && !IsLetter(c);
}

// The blanks a date value may have around it and around its separators.
bool IsDateBlank(unsigned char c) { return c == ' ' || c == '\t'; }

// A mask's separator: a blank or a separator character, but none that a literal or
// PostgreSQL's mask would read as something else.
bool IsMaskSeparator(unsigned char c) {
  return c == ' ' || (IsSeparatorChar(c) && c != '\'' && c != '"' && c != '\\');
}

// Reads a run of digits: exactly `minDigits` and no more looked at when `exact`; else
// minDigits to maxDigits of them, a longer run not matching.
bool ReadNumber(const unsigned char*& p, const unsigned char* end, int minDigits, int maxDigits,
                bool exact, int* value) {
  int digits = 0;
  int v = 0;
  while (p < end && IsDigit(*p) && !(exact && digits == maxDigits)) {
    if (++digits > maxDigits) return false;
    v = v * 10 + (*p - '0');
    ++p;
  }
  if (digits < minDigits) return false;
  *value = v;
  return true;
}

// Where the mask has a separator: blanks, with at most one separator character among them,
// and at least one character in all.
bool ReadSeparator(const unsigned char*& p, const unsigned char* end) {
  const unsigned char* start = p;
  while (p < end && IsDateBlank(*p)) ++p;
  if (p < end && IsSeparatorChar(*p)) {
    ++p;
    while (p < end && IsDateBlank(*p)) ++p;
  }
  return p > start;
}

bool AtEnd(const unsigned char* p, const unsigned char* end) {
  while (p < end && IsDateBlank(*p)) ++p;
  return p == end;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

struct MaskWord {
  const char* word;
  DateMaskItems::Item item;
};

// MI before MM is no matter (neither begins the other); HH alone is the 12-hour clock and
// not read.
const MaskWord Words[] = {
    {"YYYY", DateMaskItems::Year}, {"MM", DateMaskItems::Month},  {"DD", DateMaskItems::Day},
    {"HH24", DateMaskItems::Hour}, {"MI", DateMaskItems::Minute}, {"SS", DateMaskItems::Second},
};

bool StartsWithWord(const char* p, const char* end, const char* word) {
  const size_t n = strlen(word);
  if (static_cast<size_t>(end - p) < n) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = p[i];
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c) != word[i]) return false;
  }
  return true;
}

// Whether the items from `i` on hold time fields and separators only.
bool OnlyTimeFrom(const DateMaskItems& mask, int i) {
  for (; i < mask.count; ++i) {
    const DateMaskItems::Item item = mask.item[i];
    if (item == DateMaskItems::Year || item == DateMaskItems::Month || item == DateMaskItems::Day) {
      return false;
    }
  }
  return true;
}

// The fields' presence makes sense: the whole date, and the time from the hour down.
bool HasSoundFields(const int* seen) {
  return seen[DateMaskItems::Year] == 1 && seen[DateMaskItems::Month] == 1 &&
         seen[DateMaskItems::Day] == 1 && seen[DateMaskItems::Hour] <= 1 &&
         seen[DateMaskItems::Minute] <= seen[DateMaskItems::Hour] &&
         seen[DateMaskItems::Second] <= seen[DateMaskItems::Minute];
}

}  // namespace

bool ReadDateMask(const char* mask, int length, DateMaskItems* items) {
  items->count = 0;
  if (length > MaxDateMaskLength) return false;
  int seen[DateMaskItems::Separator] = {};
  const char* p = mask;
  const char* end = mask + length;
  while (p < end) {
    DateMaskItems::Item item = DateMaskItems::Separator;
    if (IsMaskSeparator(static_cast<unsigned char>(*p))) {
      ++p;
      // A run of separators is one: it reads one run of the value's.
      if (items->count > 0 && items->item[items->count - 1] == DateMaskItems::Separator) continue;
    } else {
      const MaskWord* found = nullptr;
      for (const MaskWord& w : Words) {
        if (StartsWithWord(p, end, w.word)) found = &w;
      }
      if (found == nullptr) return false;
      item = found->item;
      ++seen[item];
      p += strlen(found->word);
    }
    if (items->count == MaxDateMaskItems) return false;
    items->item[items->count++] = item;
  }
  if (items->count == 0 || items->item[0] == DateMaskItems::Separator ||
      items->item[items->count - 1] == DateMaskItems::Separator) {
    return false;
  }
  return HasSoundFields(seen);
}

bool IsDateSeparatorByte(unsigned char c) { return IsDateBlank(c) || IsSeparatorChar(c); }

int DaysInMonth(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool IsValidDateTime(const DateTime& t) {
  return t.year >= 1 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= DaysInMonth(t.year, t.month) && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 &&
         t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

DateCheck ReadDateValue(const DateMaskItems& mask, const unsigned char* p, const unsigned char* end,
                        DateTime* t) {
  *t = DateTime{0, 0, 0, 0, 0, 0};
  int* const fields[] = {&t->year, &t->month, &t->day, &t->hour, &t->minute, &t->second};
  while (p < end && IsDateBlank(*p)) ++p;
  for (int i = 0; i < mask.count; ++i) {
    const DateMaskItems::Item item = mask.item[i];
    // Time fields left off: the value ends where a separator or a field follows a field.
    const bool boundary =
        i > 0 && (item == DateMaskItems::Separator || mask.item[i - 1] != DateMaskItems::Separator);
    if (boundary && OnlyTimeFrom(mask, i) && AtEnd(p, end)) break;
    if (item == DateMaskItems::Separator) {
      if (!ReadSeparator(p, end)) return DateCheck::NoMatch;
      continue;
    }
    const bool adjacent = i + 1 < mask.count && mask.item[i + 1] != DateMaskItems::Separator;
    const int width = item == DateMaskItems::Year ? 4 : 2;
    const int least = item == DateMaskItems::Year || adjacent ? width : 1;
    if (!ReadNumber(p, end, least, width, adjacent, fields[item])) return DateCheck::NoMatch;
  }
  if (!AtEnd(p, end)) return DateCheck::NoMatch;
  return IsValidDateTime(*t) ? DateCheck::Valid : DateCheck::NoSuchDate;
}

}  // namespace rowfeed::client
