// Deterministic CSV files for the benchmarks: the same LINES always give the same bytes.
//
//   gen_csv [--sjis] LINES FILE
//
// Eight fields a line, for the table of bench/schema.sh (EMPNO NUMBER(10), ENAME VARCHAR2,
// DEPTCD CHAR(3), CODE VARCHAR2(6) with leading zeros, SAL NUMBER(9,2), COMM NUMBER(7,2),
// MGR NUMBER(10), HIREDATE DATE):
//   1,O'Brien Mary,B07,004217,532187.44,,17,2003-11-25 14:07:59
// COMM is empty in one line of four, MGR in one of eight, HIREDATE in one of sixteen: NULL
// for rowfeed and \copy. Dates are written as SQLite's date functions read them, so that
// sqlite3 .import stores the text rowfeed's to_date gives (rowfeed reads them with its mask:
// any one punctuation separator). UTF-8 (ASCII names) with LF by default; --sjis writes
// Japanese names in CP932 bytes with CR LF, some of whose second bytes are 0x5C. Roughly one
// name in eight has an apostrophe.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The names in columns, the CP932 bytes of each name on its line.
// clang-format off
const char* const AsciiSurnames[] = {
    "Smith",  "O'Brien", "Johnson", "Williams", "Brown",  "D'Angelo", "Miller", "Davis",
    "Garcia", "Wilson",  "Moore",   "Taylor",   "Thomas", "Jackson",  "White",  "Harris",
};
const char* const AsciiGivenNames[] = {
    "Mary", "James", "Patricia", "John",  "Jennifer", "Robert", "Linda",    "Michael",
    "Ann",  "David", "Susan",    "Mark",  "Karen",    "Paul",   "Margaret", "Steven",
};

// CP932 bytes; the comment is the name.
const char* const SjisSurnames[] = {
    "\x8e" "\x52" "\x93" "\x63",  // 山田
    "\x8d" "\xb2" "\x93" "\xa1",  // 佐藤
    "\x97" "\xe9" "\x96" "\xd8",  // 鈴木
    "\x8d" "\x82" "\x8b" "\xb4",  // 高橋
    "\x93" "\x63" "\x92" "\x86",  // 田中
    "\x88" "\xc9" "\x93" "\xa1",  // 伊藤
    "\x93" "\x6e" "\x95" "\xd3",  // 渡辺
    "\x92" "\x86" "\x91" "\xba",  // 中村
    "\x8f" "\xac" "\x97" "\xd1",  // 小林
    "\x89" "\xc1" "\x93" "\xa1",  // 加藤
    "\x94" "\x5c" "\x93" "\x6f",  // 能登
    "\x8f" "\x5c" "\x89" "\xcd",  // 十河
    "\x96" "\xd8" "\x89" "\xba",  // 木下
    "\x8f" "\xbc" "\x96" "\x7b",  // 松本
    "\x8d" "\xd6" "\x93" "\xa1",  // 斎藤
    "\x83" "\x49" "\x27" "\x83" "\x75" "\x83" "\x89" "\x83" "\x43" "\x83" "\x47" "\x83" "\x93",  // オ'ブライエン
};
const char* const SjisGivenNames[] = {
    "\x91" "\xbe" "\x98" "\x59",  // 太郎
    "\x89" "\xd4" "\x8e" "\x71",  // 花子
    "\x88" "\xea" "\x98" "\x59",  // 一郎
    "\x94" "\xfc" "\x8d" "\xe7",  // 美咲
    "\x8c" "\x92" "\x91" "\xbe",  // 健太
    "\xe3" "\xc4" "\x91" "\xbe",  // 翔太
    "\x97" "\x7a" "\x8d" "\xd8",  // 陽菜
    "\x91" "\x93",                // 蒼
    "\x8c" "\x8b" "\x88" "\xdf",  // 結衣
    "\x8f" "\x40" "\x89" "\xee",  // 宗介
    "\x83" "\x5c" "\x83" "\x89",  // ソラ
    "\x91" "\xe5" "\x95" "\xe3",  // 大輔
    "\x82" "\xb3" "\x82" "\xad" "\x82" "\xe7",  // さくら
    "\x92" "\xbc" "\x8e" "\xf7",  // 直樹
    "\x90" "\x5e" "\x89" "\x9b",  // 真央
    "\x95" "\x5c",                // 表
};

// The space between the names: ASCII blank, or the CP932 ideographic space.
const char AsciiSpace[] = " ";
const char SjisSpace[] = "\x81" "\x40";
// clang-format on

// xorshift64*: fixed seed, so every run writes the same file.
struct Random {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  uint32_t Next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return static_cast<uint32_t>((state * 0x2545F4914F6CDD1Dull) >> 32);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
};

int Usage() {
  fprintf(stderr, "usage: gen_csv [--sjis] LINES FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool sjis = false;
  int arg = 1;
  if (arg < argc && strcmp(argv[arg], "--sjis") == 0) {
    sjis = true;
    ++arg;
  }
  if (argc - arg != 2) return Usage();
  char* end = nullptr;
  long long lines = strtoll(argv[arg], &end, 10);
  if (*argv[arg] == '\0' || *end != '\0' || lines < 0 || lines > 2000000000LL) return Usage();
  const char* path = argv[arg + 1];

  FILE* out = fopen(path, "wb");
  if (out == nullptr) {
    perror(path);
    return 1;
  }
  static char buffer[1 << 16];
  setvbuf(out, buffer, _IOFBF, sizeof buffer);

  const char* const* surnames = sjis ? SjisSurnames : AsciiSurnames;
  const char* const* givenNames = sjis ? SjisGivenNames : AsciiGivenNames;
  const char* space = sjis ? SjisSpace : AsciiSpace;
  const char* newline = sjis ? "\r\n" : "\n";

  Random r;
  for (long long id = 1; id <= lines; ++id) {
    const char* surname = surnames[r.Below(16)];
    const char* given = givenNames[r.Below(16)];
    char dept = static_cast<char>('A' + r.Below(4));
    unsigned deptNumber = r.Below(100);
    unsigned salary = 100000 + r.Below(900000);
    unsigned cents = r.Below(100);
    unsigned year = 1990 + r.Below(35);
    unsigned month = 1 + r.Below(12);
    unsigned day = 1 + r.Below(28);
    unsigned hour = r.Below(24), minute = r.Below(60), second = r.Below(60);
    unsigned code = r.Below(100000);
    unsigned commission = r.Below(50000), commissionCents = r.Below(100);
    unsigned manager = 1 + r.Below(1000);
    const bool noCommission = r.Below(4) == 0;
    const bool noManager = r.Below(8) == 0;
    const bool noDate = r.Below(16) == 0;
    fprintf(out, "%lld,%s%s%s,%c%02u,%06u,%u.%02u,", id, surname, space, given, dept, deptNumber,
            code, salary, cents);
    if (!noCommission) fprintf(out, "%u.%02u", commission, commissionCents);
    fputc(',', out);
    if (!noManager) fprintf(out, "%u", manager);
    fputc(',', out);
    if (!noDate) {
      fprintf(out, "%04u-%02u-%02u %02u:%02u:%02u", year, month, day, hour, minute, second);
    }
    fputs(newline, out);
  }
  const bool writeFailed = ferror(out) != 0;
  if (fclose(out) != 0 || writeFailed) {
    perror(path);
    return 1;
  }
  return 0;
}
