#include "load/date_forms.h"

#include <stdio.h>
#include <string.h>

#include "base/messages.h"
#include "db/client/date_text.h"

namespace rowfeed {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(const char* p, int n) {
  for (int i = 0; i < n; ++i) {
    if (!IsDigit(p[i])) return false;
  }
  return true;
}

// ---- ISO 8601

struct IsoShape {
  int secondsEnd;  // the end of the time without its fraction
  int timeEnd;     // with it
  int zone;        // where the zone starts; the value's length when there is none
};

// The zone at `p` to the end: Z, or a sign with HH, HHMM or HH:MM.
bool IsZone(const char* p, int n) {
  if (n == 1) return p[0] == 'Z' || p[0] == 'z';
  if (n < 3 || (p[0] != '+' && p[0] != '-') || !AllDigits(p + 1, 2)) return false;
  if (n == 3) return true;
  if (n == 5) return AllDigits(p + 3, 2);
  return n == 6 && p[3] == ':' && AllDigits(p + 4, 2);
}

// YYYY-MM-DDTHH:MI[:SS[.fraction]][zone], a fraction of at most nine digits.
bool ReadIso(const char* v, int n, IsoShape* s) {
  if (n < 16 || v[10] != 'T' || !AllDigits(v, 4) || v[4] != '-' || !AllDigits(v + 5, 2) ||
      v[7] != '-' || !AllDigits(v + 8, 2) || !AllDigits(v + 11, 2) || v[13] != ':' ||
      !AllDigits(v + 14, 2)) {
    return false;
  }
  int i = 16;
  if (i + 3 <= n && v[i] == ':' && AllDigits(v + i + 1, 2)) i += 3;
  s->secondsEnd = i;
  if (i > 16 && i < n && v[i] == '.') {
    int digits = 0;
    while (i + 1 + digits < n && IsDigit(v[i + 1 + digits])) ++digits;
    if (digits == 0 || digits > 9) return false;
    i += 1 + digits;
  }
  s->timeEnd = i;
  s->zone = i;
  return i == n || IsZone(v + i, n - i);
}

DateReading ReadIsoForm(const char* v, int n, DateColumn column, int field, const char* typeName,
                        ConvertedDate* out, char* reason, int reasonSize) {
  IsoShape s;
  if (column == DateColumn::TimestampZone || !ReadIso(v, n, &s)) return DateReading::AsWritten;
  if (s.zone < n) {
    char value[ConvertedDateSize];
    char zone[8];
    snprintf(value, sizeof value, "%.*s", n, v);
    snprintf(zone, sizeof zone, "%.*s", n - s.zone, v + s.zone);
    FORMAT_TEXT(reason, reasonSize, DateZoneRefused, field, value, zone, typeName);
    return DateReading::Refused;
  }
  // A DATE keeps whole seconds (PostgreSQL's the day alone): its fraction is dropped as the
  // engine's to_date drops it.
  const int end = column == DateColumn::Date ? s.secondsEnd : s.timeEnd;
  memcpy(out->text, v, static_cast<size_t>(end));
  out->text[10] = ' ';
  out->length = end;
  return DateReading::Converted;
}

// ---- Japanese era dates

struct Era {
  char letter;
  Msg name;
  int firstYear;  // the Gregorian year of its first year
  int from;       // its first and last Gregorian dates as YYYYMMDD
  int to;
  const char* kanji[3];  // in UTF-8, CP932, EUC-JP
};

// Meiji counts from 1873-01-01, when Japan took the Gregorian calendar: its dates before that
// are of the lunisolar calendar, which no year offset converts.
const Era Eras[] = {
    {'M',
     Msg::EraMeiji,
     1868,
     18730101,
     19120729,
     {"\xe6\x98\x8e\xe6\xb2\xbb", "\x96\xbe\x8e\xa1", "\xcc\xc0\xbc\xa3"}},
    {'T',
     Msg::EraTaisho,
     1912,
     19120730,
     19261224,
     {"\xe5\xa4\xa7\xe6\xad\xa3", "\x91\xe5\x90\xb3", "\xc2\xe7\xc0\xb5"}},
    {'S',
     Msg::EraShowa,
     1926,
     19261225,
     19890107,
     {"\xe6\x98\xad\xe5\x92\x8c", "\x8f\xba\x98\x61", "\xbe\xbc\xcf\xc2"}},
    {'H',
     Msg::EraHeisei,
     1989,
     19890108,
     20190430,
     {"\xe5\xb9\xb3\xe6\x88\x90", "\x95\xbd\x90\xac", "\xca\xbf\xc0\xae"}},
    {'R',
     Msg::EraReiwa,
     2019,
     20190501,
     99991231,
     {"\xe4\xbb\xa4\xe5\x92\x8c", "\x97\xdf\x98\x61", "\xce\xe1\xcf\xc2"}},
};

// 年, 月, 日 and 元 (the first year) in each encoding.
struct EraWords {
  const char* year;
  const char* month;
  const char* day;
  const char* first;
};
const EraWords Words[] = {
    {"\xe5\xb9\xb4", "\xe6\x9c\x88", "\xe6\x97\xa5", "\xe5\x85\x83"},
    {"\x94\x4e", "\x8c\x8e", "\x93\xfa", "\x8c\xb3"},
    {"\xc7\xaf", "\xb7\xee", "\xc6\xfc", "\xb8\xb5"},
};

int EncodingIndex(Encoding e) { return e == Encoding::Utf8 ? 0 : e == Encoding::Cp932 ? 1 : 2; }

// Whole characters from the start of the text, so never a trail byte.
bool Take(const char*& p, const char* end, const char* word) {
  const size_t n = strlen(word);
  if (static_cast<size_t>(end - p) < n || memcmp(p, word, n) != 0) return false;
  p += n;
  return true;
}

bool TakeNumber(const char*& p, const char* end, int* value) {
  int digits = 0;
  int v = 0;
  while (p < end && IsDigit(*p) && digits < 3) {
    v = v * 10 + (*p++ - '0');
    ++digits;
  }
  *value = v;
  return digits > 0 && digits <= 2 && !(p < end && IsDigit(*p));
}

struct EraDate {
  const Era* era;
  int year;  // of the era
  int month;
  int day;
};

// R6.1.5, H31/4/30, S64-1-7 (one separator throughout), or 令和6年1月5日; 元 for year 1.
bool ReadEra(const char* p, const char* end, Encoding encoding, EraDate* d) {
  const int e = EncodingIndex(encoding);
  d->era = nullptr;
  bool letters = false;
  for (const Era& era : Eras) {
    if (p < end && (*p == era.letter || *p == era.letter + 0x20)) {
      d->era = &era;
      letters = true;
      ++p;
    } else if (Take(p, end, era.kanji[e])) {
      d->era = &era;
    }
    if (d->era != nullptr) break;
  }
  if (d->era == nullptr) return false;
  if (Take(p, end, Words[e].first)) {
    d->year = 1;
  } else if (!TakeNumber(p, end, &d->year)) {
    return false;
  }
  if (letters) {
    if (p == end || (*p != '.' && *p != '/' && *p != '-')) return false;
    const char separator = *p++;
    if (!TakeNumber(p, end, &d->month) || p == end || *p++ != separator) return false;
    return TakeNumber(p, end, &d->day) && p == end;
  }
  return Take(p, end, Words[e].year) && TakeNumber(p, end, &d->month) &&
         Take(p, end, Words[e].month) && TakeNumber(p, end, &d->day) &&
         Take(p, end, Words[e].day) && p == end;
}

void IsoText(int yyyymmdd, char* out, int size) {
  if (yyyymmdd == 99991231) {
    out[0] = '\0';
    return;
  }
  snprintf(out, static_cast<size_t>(size), "%04d-%02d-%02d", yyyymmdd / 10000, yyyymmdd / 100 % 100,
           yyyymmdd % 100);
}

DateReading ReadEraForm(const char* v, int n, Encoding encoding, int field, ConvertedDate* out,
                        char* reason, int reasonSize) {
  EraDate d;
  if (!ReadEra(v, v + n, encoding, &d)) return DateReading::AsWritten;
  const Era& era = *d.era;
  const int year = era.firstYear + d.year - 1;
  const char* name = MessageText(era.name);
  if (d.year < 1 || !client::IsValidDateTime(client::DateTime{year, d.month, d.day, 0, 0, 0})) {
    FORMAT_TEXT(reason, reasonSize, EraDateNoSuchDay, field, name, d.year, d.month, d.day);
    return DateReading::Refused;
  }
  const int date = year * 10000 + d.month * 100 + d.day;
  if (date < era.from || date > era.to) {
    char from[16];
    char to[16];
    IsoText(era.from, from, sizeof from);
    IsoText(era.to, to, sizeof to);
    FORMAT_TEXT(reason, reasonSize, EraDateOutside, field, name, d.year, d.month, d.day, year,
                d.month, d.day, name, from, to);
    return DateReading::Refused;
  }
  out->length = snprintf(out->text, sizeof out->text, "%04d-%02d-%02d", year, d.month, d.day);
  return DateReading::Converted;
}

}  // namespace

DateReading ReadDateForm(const char* value, int len, DateColumn column, Encoding encoding,
                         int field, const char* typeName, ConvertedDate* out, char* reason,
                         int reasonSize) {
  if (len >= ConvertedDateSize) return DateReading::AsWritten;
  const DateReading iso = ReadIsoForm(value, len, column, field, typeName, out, reason, reasonSize);
  if (iso != DateReading::AsWritten) return iso;
  return ReadEraForm(value, len, encoding, field, out, reason, reasonSize);
}

}  // namespace rowfeed
