// Reading a date the way to_date reads it with a mask: shared by SQLite's to_date (the
// program's and the loadable extension's), the check of --date-format and the COPY rows.
#pragma once

namespace rowfeed::client {

struct DateTime {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
};

enum class DateCheck : unsigned char { Valid, NoMatch, NoSuchDate };

constexpr int MaxDateMaskItems = 16;
constexpr int MaxDateMaskLength = 40;  // bytes of a mask's text

// A mask of the fields YYYY, MM, DD, HH24, MI and SS (in any case), each at most once, with
// YYYY, MM and DD, MI only with HH24 and SS only with MI; between fields runs of separators
// (printable ASCII other than letters, digits, ' " and \), or nothing.
struct DateMaskItems {
  enum Item : unsigned char { Year, Month, Day, Hour, Minute, Second, Separator };
  Item item[MaxDateMaskItems];
  int count;
};

// False for any other mask, or one over MaxDateMaskLength bytes: PostgreSQL's other fields (HH,
// MON, FX, "text", ...) are not read.
bool ReadDateMask(const char* mask, int length, DateMaskItems* items);

// Reads `p`..`end` as PostgreSQL's to_date reads it with `mask`, where it reads the whole
// value: the year in exactly four digits (whether '24' meant 24 or 2024 would be a guess);
// the other fields in one or two digits, or exactly two when the next field follows without
// a separator (YYYYMMDD); a separator of the mask matches blanks with at most one other
// separator character among them; time fields may be left off from the end; blanks around
// the value are ignored. Anything else, trailing text or a sign included, does not match:
// PostgreSQL would drop or guess it. Year 0 does not exist; the calendar is the proleptic
// Gregorian one of SQLite's date functions. Fields left off are 0.
DateCheck ReadDateValue(const DateMaskItems& mask, const unsigned char* p, const unsigned char* end,
                        DateTime* t);

// A byte that alone is where a mask's separator is in a value: a blank or a separator
// character.
bool IsDateSeparatorByte(unsigned char c);

int DaysInMonth(int year, int month);
// The day exists and the time is within the day.
bool IsValidDateTime(const DateTime& t);

}  // namespace rowfeed::client
