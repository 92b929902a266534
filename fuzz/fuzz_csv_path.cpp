// The CSV path under libFuzzer: a file in one of the three encodings through the reading rules,
// the pre-scan, the split, the INSERT builder and the client layer's conversion to UTF-8, for a
// column table drawn from the input. The expected lines, fields, text checks and statements
// are worked out here from the raw bytes, independently of the program's code (iconv is called
// directly), and every statement that reaches the engine is parsed back and compared value by
// value with the file's text converted: what is stored is the file's text.
//
// Input: a header, then the file's bytes.
//   byte 0      column count, 1 + b % 70
//   byte 1      bit 0 all-columns mode, bit 1 column names of 49 bytes, bit 2 a free
//               slot-to-row mapping (else a rotation), bits 4-6 the table name, bits 3 and 7
//               the file's encoding (UTF-8, CP932, EUC-JP, UTF-8)
//   bytes 2-3   length of a long table name
//   byte 4      bits 0-6 rotation of the rows against the slots (explicit mode); bit 7 the --csv
//               round trip instead (see CsvRoundTrip)
//   byte 5      the file's reads: bits 0-4 at most that many bytes a read (0: no limit), so that
//               CR LF and 0x1A meet every refill; bit 5 each read interrupted once (EINTR);
//               bits 6-7 a read error (EIO) in the pre-scan (1) or in the load (2)
//   byte 6      the number of the read that fails, counted from the start of that phase
//   n bytes     the data type of each dictionary row
//   n bytes     with a free mapping: the row of each slot
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <sanitizer/asan_interface.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/limits.h"
#include "csv/pre_scan.h"
#include "db/client/client.h"
#include "db/column_plan.h"
#include "load/insert_builder.h"
#include "one_by_one_backend.h"

using namespace rowfeed;

namespace {

[[noreturn]] void Fail(const char* what, int line) {
  fprintf(stderr, "fuzz_csv_path: check failed at line %d: %s\n", line, what);
  abort();
}
#define CHECK(cond) \
  do { \
    if (!(cond)) Fail(#cond, __LINE__); \
  } while (0)

constexpr size_t Redzone = 64;
constexpr unsigned char Canary = 0xA5;
unsigned char canary[StatementBufferSize];

// The reader and the statement's buffer in one static block, the buffer right behind the field
// slots, and a redzone behind it. ASan sees no gap between members, so the members next to the
// one being written are poisoned around each call.
struct ReaderAndStatement : RecordReader {
  char StatementBuffer[StatementBufferSize];
  char guard[Redzone];
};
alignas(64) ReaderAndStatement storage;
ColumnPlan columnPlan;

void Poison(const void* p, size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }
void UnpoisonAll() { ASAN_UNPOISON_MEMORY_REGION(&storage, sizeof storage); }
const char* EndOf(const char* buffer, size_t size) { return buffer + size - Redzone; }

// Around a read into LineBuffer: the ends of its neighbours.
void GuardLineBuffer() {
  Poison(EndOf(storage.CsvNameBuffer, sizeof storage.CsvNameBuffer), Redzone);
  Poison(storage.FieldSlots[0], Redzone);
}
// Around the split into FieldSlots: what follows the last slot.
void GuardFieldSlots() { Poison(storage.StatementBuffer, Redzone); }
// Around a write into StatementBuffer: the ends of its neighbours.
void GuardStatementBuffer(bool fieldsToo) {
  if (fieldsToo) Poison(EndOf(storage.FieldSlots[MaxColumns - 1], FieldSlotSize), Redzone);
  Poison(storage.guard, sizeof storage.guard);
}

// ---- the file's reads ---------------------------------------------------------------------

// The program's reads of the CSV file go through here (the target is linked with
// --wrap=read): short reads, interruptions and a read error, as a pipe or a failing disk gives.
struct ReadFaults {
  bool active;
  size_t maxBytes;  // 0: as much as asked for
  bool interrupt;
  bool interrupted;
  long failAt;  // -1: none
  long calls;
  bool fired;
} faults;

void StartReads(size_t maxBytes, bool interrupt, long failAt) {
  faults = ReadFaults{true, maxBytes, interrupt, false, failAt, 0, false};
}

}  // namespace

extern "C" ssize_t __real_read(int fd, void* buffer, size_t n);
extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t n) {
  if (!faults.active) return __real_read(fd, buffer, n);
  if (faults.interrupt && !faults.interrupted) {
    faults.interrupted = true;
    errno = EINTR;
    return -1;
  }
  faults.interrupted = false;
  if (faults.calls++ == faults.failAt) {
    faults.fired = true;
    errno = EIO;
    return -1;
  }
  if (faults.maxBytes != 0 && n > faults.maxBytes) n = faults.maxBytes;
  return __real_read(fd, buffer, n);
}

namespace {

// ---- the column table drawn from the input ------------------------------------------------

enum class Form { Character, Date, Numeric, Other, Timestamp };

struct TypeCase {
  const char* name;
  Form form;
};

// The classic type names, and names that must not be taken for one of them.
const TypeCase Types[] = {
    {"VARCHAR2", Form::Character},
    {"CHAR", Form::Character},
    {"NCHAR", Form::Character},
    {"NVARCHAR2", Form::Character},
    {"CLOB", Form::Character},
    {"NCLOB", Form::Character},
    {"LONG", Form::Character},
    {"NUMBER", Form::Numeric},
    {"FLOAT", Form::Numeric},
    {"DATE", Form::Date},
    {"TIMESTAMP(6)", Form::Timestamp},
    {"VARCHAR", Form::Other},
    {"varchar2", Form::Other},
    {"DATEX", Form::Other},
    {"", Form::Other},
    {"RAW", Form::Other},
    {"INTEGER", Form::Numeric},
    {"BOOLEAN", Form::Other},
    {"DOUBLE PRECISION", Form::Numeric},
    {"NUMBER ", Form::Other},
};
constexpr int TypeCount = sizeof Types / sizeof Types[0];

std::string RowName(int row, bool longNames) {
  std::string name = "C" + std::to_string(row);
  if (longNames) name.resize(MaxColumnNameBytes, 'X');
  return name;
}

std::string TableName(int kind, int longLength) {
  switch (kind) {
    case 0:
      return "T";
    case 1:
      return "emp";
    case 2:
      return "t'x";
    case 3:
      return "a;b--c\"d";
    case 4:
      return "\x95\x5c\x83\x62";
    case 5:
      return "";
    default:
      return std::string(static_cast<size_t>(longLength), 'T');
  }
}

struct Setup {
  int n = 0;
  bool allColumns = false;
  std::string table;
  std::vector<std::string> slotNames;  // the column list, slot by slot
  std::vector<Form> slotForms;         // the form of each slot's value
};

// ---- the encodings ----------------------------------------------------------------------

const Encoding Encodings[] = {Encoding::Utf8, Encoding::Cp932, Encoding::EucJp, Encoding::Utf8};
const char* IconvName(Encoding e) {
  return e == Encoding::Cp932 ? "CP932" : e == Encoding::EucJp ? "EUC-JP-MS" : "UTF-8";
}

// UTF-8 is text when its characters are Unicode's: glibc's UTF-8 to UTF-8 also passes the
// five- and six-byte forms and code points above U+10FFFF, its UTF-32 does not.
bool IsUnicodeText(const std::string& text) {
  static iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
  CHECK(cd != reinterpret_cast<iconv_t>(-1));
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string in = text;
  std::string out(in.size() * 4 + 4, '\0');
  char* ip = &in[0];
  size_t il = in.size();
  char* op = &out[0];
  size_t ol = out.size();
  return iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1);
}

// The text in UTF-8 through iconv itself; false when it is no text in `e`.
bool ToUtf8(const std::string& text, Encoding e, std::string* out) {
  if (e == Encoding::Utf8 && !IsUnicodeText(text)) return false;
  static iconv_t cds[3] = {reinterpret_cast<iconv_t>(-1), reinterpret_cast<iconv_t>(-1),
                           reinterpret_cast<iconv_t>(-1)};
  iconv_t& cd = cds[static_cast<int>(e)];
  if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-8", IconvName(e));
  CHECK(cd != reinterpret_cast<iconv_t>(-1));
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string in = text;
  out->assign(in.size() * 3 + 1, '\0');
  char* ip = &in[0];
  size_t il = in.size();
  char* op = &(*out)[0];
  size_t ol = out->size();
  const bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1);
  out->resize(out->size() - ol);
  return ok;
}

// The client layer's engine: keeps the text of every statement it is given.
std::vector<std::string> engineTexts;
class Recorder : public testsupport::OneByOneBackend {
 public:
  int Open(const char*, const char*, const char*) override { return 0; }
  int Execute(const char* sql) override {
    engineTexts.emplace_back(sql);
    return 0;
  }
  std::unique_ptr<client::ResultRows> Query(const char*) override { return nullptr; }
  int Close() override { return 0; }
};
std::unique_ptr<client::Backend> MakeRecorder(const char*) { return std::make_unique<Recorder>(); }

// ---- the expected reading of the file -----------------------------------------------------

// The lines as the reading rules deliver them: the bytes before the first 0x1A, CR LF as LF,
// each line with its line feed, then what follows the last line feed (possibly nothing).
std::vector<std::string> ExpectedLines(const uint8_t* data, size_t size) {
  const uint8_t* end = static_cast<const uint8_t*>(memchr(data, 0x1A, size));
  if (end != nullptr) size = static_cast<size_t>(end - data);
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < size; ++i) {
    char c = static_cast<char>(data[i]);
    if (c == '\r' && i + 1 < size && data[i + 1] == '\n') continue;
    lines.back() += c;
    if (c == '\n') lines.emplace_back();
  }
  return lines;
}

// Fields of a line: its content ends at the first NUL, at most MaxColumns fields.
std::vector<std::string> ExpectedFields(const std::string& line) {
  std::string content = line.substr(0, line.find('\0'));
  std::vector<std::string> fields(1);
  for (char c : content) {
    if (c == ',') {
      if (fields.size() == static_cast<size_t>(MaxColumns)) break;
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

// Sign, digits with at most one full stop, at least one digit; then e/E, sign, digits.
bool ExpectedNumeric(const std::string& v) {
  size_t e = v.find_first_of("eE");
  std::string mantissa = v.substr(0, e);
  size_t i = (!mantissa.empty() && (mantissa[0] == '+' || mantissa[0] == '-')) ? 1 : 0;
  int digits = 0;
  int stops = 0;
  for (; i < mantissa.size(); ++i) {
    if (IsDigitChar(mantissa[i])) {
      ++digits;
    } else if (mantissa[i] == '.') {
      ++stops;
    } else {
      return false;
    }
  }
  if (digits == 0 || stops > 1) return false;
  if (e == std::string::npos) return true;
  std::string exponent = v.substr(e + 1);
  size_t j = (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) ? 1 : 0;
  if (j == exponent.size()) return false;
  for (; j < exponent.size(); ++j) {
    if (!IsDigitChar(exponent[j])) return false;
  }
  return true;
}

enum class Kind { Null, Bare, Quoted, Date };

struct Value {
  Kind kind;
  std::string text;  // the value itself, apostrophes single
};

Value ExpectedValue(Form form, const std::string& v) {
  switch (form) {
    case Form::Character:
      return {Kind::Quoted, v};
    case Form::Date:
      return v.empty() ? Value{Kind::Null, ""} : Value{Kind::Date, v};
    case Form::Numeric:
    case Form::Other:
    case Form::Timestamp:
      break;
  }
  if (v.empty()) return {Kind::Null, ""};
  return {form == Form::Numeric && ExpectedNumeric(v) ? Kind::Bare : Kind::Quoted, v};
}

size_t Apostrophes(const std::string& v) {
  size_t k = 0;
  for (char c : v) k += c == '\'';
  return k;
}

const char DateTail[] = "','YYYY/MM/DD HH24:MI:SS')";

// What the one-line spelling of CR and LF adds to a literal: each run of k of them becomes
// '||char(c1,...,ck)||' (3k + 11 bytes in place of k).
size_t LineBreakGrowth(const std::string& text) {
  size_t growth = 0;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\r' && text[i] != '\n') {
      ++i;
      continue;
    }
    size_t k = 0;
    for (; i < text.size() && (text[i] == '\r' || text[i] == '\n'); ++i) ++k;
    growth += 2 * k + 11;
  }
  return growth;
}

size_t TextLength(const Value& v) {
  switch (v.kind) {
    case Kind::Null:
      return 4;
    case Kind::Bare:
      return v.text.size();
    case Kind::Quoted:
      return v.text.size() + Apostrophes(v.text) + LineBreakGrowth(v.text) + 2;
    case Kind::Date:
      return strlen("to_date('") + v.text.size() + Apostrophes(v.text) + LineBreakGrowth(v.text) +
             strlen(DateTail);
  }
  return 0;
}

// ---- reading a statement back -------------------------------------------------------------

struct Reader {
  const char* p;
  const char* end;

  bool Take(const char* text) {
    size_t n = strlen(text);
    if (static_cast<size_t>(end - p) < n || memcmp(p, text, n) != 0) return false;
    p += n;
    return true;
  }
  bool TakeBytes(const std::string& text) {
    if (static_cast<size_t>(end - p) < text.size() || memcmp(p, text.data(), text.size()) != 0)
      return false;
    p += text.size();
    return true;
  }
  // After an opening apostrophe: the literal up to its closing one, '' read as one.
  bool Quoted(std::string* out) {
    for (;;) {
      if (p == end) return false;
      char c = *p++;
      if (c != '\'') {
        *out += c;
      } else if (p < end && *p == '\'') {
        *out += '\'';
        ++p;
      } else {
        return true;
      }
    }
  }
  // A quoted literal and the runs of line breaks written between its pieces as
  // '...'||char(10,13)||'...' (the log's one-line spelling of CR and LF).
  bool QuotedChain(std::string* out) {
    if (!Quoted(out)) return false;
    while (Take("||char(")) {
      do {
        if (Take("10")) {
          *out += '\n';
        } else if (Take("13")) {
          *out += '\r';
        } else {
          return false;
        }
      } while (Take(","));
      if (!Take(")||'") || !Quoted(out)) return false;
    }
    return true;
  }
  bool Next(Value* v) {
    v->text.clear();
    if (Take("NULL")) {
      v->kind = Kind::Null;
      return true;
    }
    if (Take("to_date('")) {
      v->kind = Kind::Date;
      return QuotedChain(&v->text) && Take(DateTail + 1);  // its opening apostrophe closed it
    }
    if (Take("'")) {
      v->kind = Kind::Quoted;
      return QuotedChain(&v->text);
    }
    v->kind = Kind::Bare;
    while (p < end && (IsDigitChar(*p) || strchr("+-.eE", *p) != nullptr)) v->text += *p++;
    return !v->text.empty();
  }
};

// "insert into T(cols) values(" or "insert into T values(", n values, ")" as the last byte.
bool ReadStatement(const char* text, size_t length, const Setup& setup,
                   std::vector<std::string>* columns, std::vector<Value>* values) {
  Reader r{text, text + length};
  if (!r.Take("insert into ") || !r.TakeBytes(setup.table)) return false;
  if (!setup.allColumns) {
    if (!r.Take("(")) return false;
    for (;;) {
      const char* start = r.p;
      while (r.p < r.end && *r.p != ',' && *r.p != ')') ++r.p;
      if (r.p == r.end) return false;
      columns->emplace_back(start, r.p);
      if (*r.p++ == ')') break;
    }
  }
  if (!r.Take(" values(")) return false;
  for (int m = 0; m < setup.n; ++m) {
    Value v;
    if (!r.Next(&v)) return false;
    values->push_back(v);
    if (!r.Take(m == setup.n - 1 ? ")" : ",")) return false;
  }
  return r.p == r.end;
}

// ---- one input ----------------------------------------------------------------------------

char csvPath[64];

bool WriteCsv(const std::string& bytes) {
  int fd = open(csvPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && ok;
}

// The file lives for one input only, so that a run leaves none behind.
struct CsvFile {
  bool written;
  explicit CsvFile(const std::string& bytes) : written(WriteCsv(bytes)) {}
  ~CsvFile() { unlink(csvPath); }
};

// ---- --csv: the round trip ------------------------------------------------------------------
//
// Input (byte 4 bit 7 set): byte 0 the field count, 1 + b % 70; byte 1 bits 1-2 the
// delimiter (comma, tab, semicolon, bar), bit 3 the file in CP932 (else UTF-8); bytes 7 on:
// the fields, one byte each drawn from an alphabet of the bytes that matter (the delimiters,
// quote, CR, LF, blank, letters, multi-byte characters, in CP932 those whose second byte is
// 0x7C or 0x5C), a byte of 0xFF ending a field. The file is written as Python's csv module
// writes it (QUOTE_MINIMAL, "\r\n" after each record); the pre-scan and ReadRecord must give
// back the fields byte for byte, as Python's csv.reader reads them (a CR LF inside quotes is
// data), each record's line end read as LF, with each record's first line and number.

// Python's csv.writer, QUOTE_MINIMAL: a field is quoted when it holds the delimiter, the quote
// or a line-end character, and a record of one empty field is written as "". It reads
// characters: a byte of a CP932 character is none of them (the field is looked at in UTF-8).
std::string WriteCsvRecord(const std::vector<std::string>& fields, char delimiter,
                           Encoding encoding) {
  std::string out;
  const char special[] = {delimiter, '"', '\r', '\n', '\0'};
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& f = fields[i];
    if (i > 0) out += delimiter;
    std::string characters;
    CHECK(ToUtf8(f, encoding, &characters));
    const bool quote =
        characters.find_first_of(special) != std::string::npos || (fields.size() == 1 && f.empty());
    if (!quote) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out + "\r\n";
}

// A written record as the reader holds it: its own CR LF read as LF.
std::string AsRead(const std::string& record) { return record.substr(0, record.size() - 2) + "\n"; }

int CsvRoundTrip(const uint8_t* data, size_t size) {
  static const char* const Alphabet[] = {",", "\"",   "\r",   "\n", " ",  "a",   "b",
                                         "7", "\r\n", "\"\"", "あ", "'",  "x,y", "\t",
                                         ";", "|",    "ポ",   "ソ", "a|b"};
  // The same in CP932: ポ and ソ end in 0x7C '|' and 0x5C '\\'.
  static const char* const Cp932Alphabet[] = {
      ",",        "\"", "\r",  "\n", " ", "a", "b",        "7",        "\r\n", "\"\"",
      "\x82\xA0", "'",  "x,y", "\t", ";", "|", "\x83\x7C", "\x83\x5C", "a|b"};
  constexpr size_t AlphabetSize = sizeof Alphabet / sizeof Alphabet[0];
  static_assert(AlphabetSize == sizeof Cp932Alphabet / sizeof Cp932Alphabet[0]);
  static const char Delimiters[] = {',', '\t', ';', '|'};
  const char delimiter = Delimiters[(data[1] >> 1) & 3];
  const bool cp932 = data[1] & 8;
  const Encoding encoding = cp932 ? Encoding::Cp932 : Encoding::Utf8;
  const char* const* alphabet = cp932 ? Cp932Alphabet : Alphabet;
  const int k = 1 + data[0] % MaxColumns;
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record(1);
  std::string file;
  auto close = [&]() {
    // A record over the line limit is left out: that limit has its own cases.
    const std::string written = WriteCsvRecord(record, delimiter, encoding);
    if (AsRead(written).size() <= static_cast<size_t>(MaxLineBytes)) {
      records.push_back(record);
      file += written;
    }
    record.assign(1, "");
  };
  for (size_t i = 7; i < size; ++i) {
    if (data[i] == 0xFF) {
      if (static_cast<int>(record.size()) == k) {
        close();
      } else {
        record.emplace_back();
      }
      continue;
    }
    record.back() += alphabet[data[i] % AlphabetSize];
  }
  if (static_cast<int>(record.size()) == k) close();

  SetFileEncoding(encoding);
  const CsvFile csv(file);
  CHECK(csv.written);
  ReaderAndStatement& s = storage;
  UnpoisonAll();
  memset(&s, 0, sizeof s);
  s.stream.fd = -1;
  s.settings.csvQuoting = true;
  s.settings.delimiter = delimiter;
  CHECK(CopyCsvName(csvPath, s.CsvNameBuffer) == 0);
  long long badLine = 0;
  StartReads(data[5] & 31, data[5] & 32, -1);
  const PreScanResult scan = PreScan(s, &badLine);
  faults.active = false;
  CHECK(scan == PreScanResult::Ok);
  CHECK(s.shape.recordTotal == static_cast<long long>(records.size()));
  CHECK(s.shape.csvColumnCount == (records.empty() ? 1 : k));

  CHECK(CsvOpen(s.stream, s.CsvNameBuffer) == 0);
  StartReads(data[5] & 31, data[5] & 32, -1);
  long long lineNumber = 0;
  long long expectedLine = 1;
  size_t next = 0;
  while (!s.stream.eof) {
    GuardFieldSlots();
    const RecordRead read = ReadRecord(s, &lineNumber);
    UnpoisonAll();
    if (read == RecordRead::Passed) continue;  // the empty end of the file
    CHECK(read == RecordRead::Record);
    CHECK(next < records.size());
    const std::vector<std::string>& expected = records[next++];
    CHECK(s.recordNumber == static_cast<long long>(next));
    CHECK(s.recordLine == expectedLine);
    const std::string bytes = AsRead(WriteCsvRecord(expected, delimiter, encoding));
    CHECK(s.recordLength == static_cast<int>(bytes.size()));
    CHECK(memcmp(s.LineBuffer, bytes.data(), bytes.size()) == 0);
    for (int m = 0; m < k; ++m) {
      const std::string& field = expected[static_cast<size_t>(m)];
      CHECK(s.fieldLength[m] == static_cast<int>(field.size()));
      CHECK(memcmp(s.FieldSlots[m], field.data(), field.size()) == 0);
    }
    for (char c : bytes) expectedLine += c == '\n';
  }
  faults.active = false;
  CsvClose(s.stream);
  CHECK(next == records.size());
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  memset(canary, Canary, sizeof canary);
  snprintf(csvPath, sizeof csvPath, "/tmp/rowfeed-fuzz-csv-%d.csv", static_cast<int>(getpid()));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  Setup setup;
  setup.n = 1 + data[0] % MaxColumns;
  const int n = setup.n;
  const uint8_t flags = data[1];
  setup.allColumns = flags & 1;
  const bool longNames = flags & 2;
  const bool freeMapping = flags & 4;
  setup.table = TableName((flags >> 4) & 7, ((data[2] << 8) | data[3]) % 11000);
  if (data[4] & 0x80) return CsvRoundTrip(data, size);
  const int rotation = (data[4] & 0x7F) % n;
  const size_t maxRead = data[5] & 31;
  const bool interrupt = data[5] & 32;
  const int failPhase = data[5] >> 6;
  const long failAt = data[6];
  size_t headerSize = 7 + static_cast<size_t>(n) * (freeMapping ? 2 : 1);
  if (size < headerSize) return 0;
  const uint8_t* typeBytes = data + 7;
  const uint8_t* mapBytes = typeBytes + n;

  const Encoding encoding = Encodings[((flags >> 3) & 1) | ((flags >> 6) & 2)];
  SetFileEncoding(encoding);

  const std::string whole(reinterpret_cast<const char*>(data + headerSize), size - headerSize);
  const CsvFile file(whole);
  CHECK(file.written);
  // A UTF-8 file's byte order mark is in no line.
  const bool bom = whole.compare(0, 3, "\xEF\xBB\xBF") == 0;
  const std::string text = bom && encoding == Encoding::Utf8 ? whole.substr(3) : whole;

  ReaderAndStatement& s = storage;
  UnpoisonAll();
  memset(&s, 0, sizeof s);
  s.settings = ReaderSettings{};
  ClearColumnPlan(columnPlan);
  CHECK(CopyCsvName(csvPath, s.CsvNameBuffer) == 0);

  // The pre-scan against the expected lines.
  const std::vector<std::string> lines =
      ExpectedLines(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  // The first line the pre-scan refuses, and why: too long, a byte order mark, or its text.
  int refusedLine = 0;
  PreScanResult refusal = PreScanResult::Ok;
  int lineFeeds = 0;
  for (size_t i = 0; i < lines.size() && refusedLine == 0; ++i) {
    const std::string& line = lines[i];
    if (!line.empty() && line.back() == '\n') ++lineFeeds;
    const std::string content =
        line.substr(0, line.size() - (!line.empty() && line.back() == '\n'));
    std::string converted;
    if (line.size() > static_cast<size_t>(MaxLineBytes)) {
      refusal = PreScanResult::LineTooLong;
    } else if (i == 0 && line.compare(0, 3, "\xEF\xBB\xBF") == 0 && encoding != Encoding::Utf8) {
      refusal = PreScanResult::Utf8BomRefused;
    } else if (i == 0 &&
               (line.compare(0, 2, "\xFF\xFE") == 0 || line.compare(0, 2, "\xFE\xFF") == 0 ||
                line.compare(0, 4, std::string("\0\0\xFE\xFF", 4)) == 0)) {
      refusal = PreScanResult::WideBom;
    } else if (!ToUtf8(content.substr(0, content.find('\0')), encoding, &converted)) {
      refusal = PreScanResult::InvalidText;
    } else if (content.find('\0') != std::string::npos) {
      refusal = PreScanResult::NulByte;
    }
    if (refusal != PreScanResult::Ok) refusedLine = static_cast<int>(i) + 1;
  }
  // The field count is that of the first record: blank lines (LF or NUL first) do not fix it.
  std::string firstRecord;
  for (const std::string& line : lines) {
    if (!line.empty() && line[0] != '\n' && line[0] != '\0') {
      firstRecord = line;
      break;
    }
  }
  const std::string firstContent = firstRecord.substr(0, firstRecord.find('\0'));
  int firstFields = 1;
  for (char c : firstContent) firstFields += c == ',';
  // Every record must have the first one's count: the first that has not is refused.
  int differingLine = 0;
  for (size_t i = 0; i < lines.size() && differingLine == 0; ++i) {
    const std::string& line = lines[i];
    if (line.empty() || line[0] == '\n' || line[0] == '\0') continue;
    int fields = 1;
    for (char c : line) fields += c == ',';
    if (fields != firstFields) differingLine = static_cast<int>(i) + 1;
  }

  // A 0x1A may be followed by line ends only: the fault is on the line that holds it, the last.
  const size_t mark = text.find('\x1a');
  const bool dataAfterMark =
      mark != std::string::npos && text.find_first_not_of("\r\n", mark + 1) != std::string::npos;

  long long badLine = 0;
  GuardLineBuffer();
  // Nothing from the field slots to the end of the statement buffer is the pre-scan's to touch.
  const char* buffersEnd = s.StatementBuffer + sizeof s.StatementBuffer;
  Poison(s.FieldSlots, static_cast<size_t>(buffersEnd - s.FieldSlots[0]));
  StartReads(maxRead, interrupt, failPhase == 1 ? failAt : -1);
  PreScanResult scan = PreScan(s, &badLine);
  faults.active = false;
  UnpoisonAll();
  if (faults.fired) {
    // Unless a line before the failing read was already refused.
    CHECK(scan == PreScanResult::ReadFailed || (scan == refusal && badLine == refusedLine));
    return 0;
  }
  if (refusedLine != 0) {
    CHECK(scan == refusal);
    CHECK(badLine == refusedLine);
    return 0;
  }
  CHECK(s.shape.lineCount == lineFeeds);
  if (dataAfterMark) {
    CHECK(scan == PreScanResult::DataAfterMark);
    CHECK(badLine == static_cast<long long>(lines.size()));
    return 0;
  }
  CHECK(s.shape.csvColumnCount == firstFields);
  if (firstFields > MaxColumns) {
    CHECK(scan == PreScanResult::TooManyFields);
    return 0;
  }
  if (differingLine != 0) {
    CHECK(scan == PreScanResult::FieldCountDiffers);
    CHECK(badLine == differingLine);
    return 0;
  }
  CHECK(scan == PreScanResult::Ok);

  // What the dictionary step would leave: n rows, n slots naming them.
  s.shape.csvColumnCount = n;
  columnPlan.rowCount = n;
  columnPlan.allColumns = setup.allColumns ? 1 : 0;
  for (int row = 0; row < n; ++row) {
    const TypeCase& type = Types[typeBytes[row] % TypeCount];
    std::string name = RowName(row, longNames);
    memcpy(columnPlan.ColumnTypeTable[row].name, name.c_str(), name.size() + 1);
    memcpy(columnPlan.ColumnTypeTable[row].dataType, type.name, strlen(type.name) + 1);
  }
  for (int slot = 0; slot < n; ++slot) {
    int row = setup.allColumns ? slot : freeMapping ? mapBytes[slot] % n : (slot + rotation) % n;
    std::string name = RowName(row, longNames);
    memcpy(columnPlan.ColumnNameList[slot], name.c_str(), name.size() + 1);
    setup.slotNames.push_back(name);
    setup.slotForms.push_back(Types[typeBytes[row] % TypeCount].form);
  }

  std::string head = "insert into " + setup.table;
  if (!setup.allColumns) {
    head += '(';
    for (int i = 0; i < n; ++i) head += (i ? "," : "") + setup.slotNames[i];
    head += ')';
  }
  head += " values(";

  // The load, as the load loop runs it, through the client layer to an engine that records.
  client::SetBackendFactory(MakeRecorder);
  client::ODatabase database;
  CHECK(database.Open("", "", "", 0) == 0);
  std::string tableUtf8;
  const bool tableIsText = ToUtf8(setup.table, encoding, &tableUtf8);
  CsvStream& stream = s.stream;
  CHECK(CsvOpen(stream, s.CsvNameBuffer) == 0);
  InsertPlan plan;
  GuardStatementBuffer(true);
  PrepareInsert(s.shape.csvColumnCount, columnPlan, setup.table.c_str(), s.StatementBuffer, plan);
  UnpoisonAll();

  size_t lineIndex = 0;
  int records = 0;
  bool refused = false;
  StartReads(maxRead, interrupt, failPhase == 2 ? failAt : -1);
  do {
    CHECK(lineIndex < lines.size());
    const std::string& expectedLine = lines[lineIndex++];
    int length = -1;
    GuardLineBuffer();
    LineStatus status = CsvReadLine(stream, s.LineBuffer, &length);
    UnpoisonAll();
    if (faults.fired) {
      CHECK(status == LineStatus::ReadError);
      --lineIndex;
      refused = true;
      break;  // the load ends with its message
    }
    CHECK(status == LineStatus::Ok);
    CHECK(length == static_cast<int>(expectedLine.size()));
    CHECK(memcmp(s.LineBuffer, expectedLine.data(), expectedLine.size()) == 0);
    CHECK(s.LineBuffer[length] == '\0');
    if (s.LineBuffer[0] == '\n' || s.LineBuffer[0] == '\0') continue;
    ++records;

    GuardFieldSlots();
    SplitRecord(s);
    UnpoisonAll();
    const std::vector<std::string> fields = ExpectedFields(expectedLine);
    for (int m = 0; m < MaxColumns; ++m) {
      const std::string expected = m < static_cast<int>(fields.size()) ? fields[m] : "";
      CHECK(strcmp(s.FieldSlots[m], expected.c_str()) == 0);
    }

    std::vector<Value> expectedValues;
    size_t expectedLength = head.size();
    bool dateRefused = false;
    for (int m = 0; m < n; ++m) {
      std::string v = m < static_cast<int>(fields.size()) ? fields[m] : "";
      if (!v.empty() && v.back() == '\n') v.pop_back();
      // A date or timestamp in another form is read into the engine's (its cases are
      // date_forms_test's); a refused one builds no statement.
      const Form form = setup.slotForms[m];
      if ((form == Form::Date || form == Form::Timestamp) && !v.empty()) {
        ConvertedDate converted;
        char reason[DateReasonSize];
        const DateReading reading =
            ReadDateForm(v.data(), static_cast<int>(v.size()),
                         form == Form::Date ? DateColumn::Date : DateColumn::Timestamp, encoding,
                         m + 1, "", &converted, reason, sizeof reason);
        if (reading == DateReading::Converted) v.assign(converted.text, converted.length);
        dateRefused = dateRefused || reading == DateReading::Refused;
      }
      expectedValues.push_back(ExpectedValue(form, v));
      expectedLength += TextLength(expectedValues.back()) + 1;  // its "," or ")"
    }

    // Bytes past the head are marked, so that a write past the statement's NUL shows.
    const size_t headLength =
        head.size() <= static_cast<size_t>(MaxStatementBytes) ? head.size() : 0;
    memset(s.StatementBuffer + headLength, Canary, sizeof s.StatementBuffer - headLength);
    int statementLength = -1;
    GuardStatementBuffer(false);
    int built = BuildInsert(s, plan, &statementLength);
    UnpoisonAll();
    if (dateRefused) {
      CHECK(built == -2);
      continue;  // the record is rejected or the stop, without a statement
    }
    if (expectedLength > static_cast<size_t>(MaxStatementBytes)) {
      CHECK(built == -1);
      refused = true;
      break;  // the load stops at a statement that does not fit
    }
    CHECK(built == 0);
    CHECK(statementLength >= 0 && statementLength <= MaxStatementBytes);
    CHECK(s.StatementBuffer[statementLength] == '\0');
    CHECK(strlen(s.StatementBuffer) == static_cast<size_t>(statementLength));
    CHECK(memcmp(s.StatementBuffer + statementLength + 1, canary,
                 sizeof s.StatementBuffer - static_cast<size_t>(statementLength) - 1) == 0);

    std::vector<std::string> columns;
    std::vector<Value> values;
    CHECK(ReadStatement(s.StatementBuffer, static_cast<size_t>(statementLength), setup, &columns,
                        &values));
    if (!setup.allColumns) CHECK(columns == setup.slotNames);
    CHECK(static_cast<int>(values.size()) == n);
    for (int m = 0; m < n; ++m) {
      CHECK(values[m].kind == expectedValues[m].kind);
      CHECK(values[m].text == expectedValues[m].text);
    }
    CHECK(statementLength == static_cast<int>(expectedLength));

    // What the engine gets: the statement in UTF-8, never cut; each value the field's text
    // converted. A UTF-8 file's statements go as they are (the pre-scan checked the values).
    engineTexts.clear();
    const int ran = database.ExecuteSQL(s.StatementBuffer);
    if (encoding == Encoding::Utf8) {
      CHECK(ran == 0);
      CHECK(engineTexts.size() == 1 && engineTexts[0] == s.StatementBuffer);
      continue;
    }
    // The values are text; only a table name that is none stops the statement.
    CHECK((ran == 0) == tableIsText);
    if (ran != 0) {
      CHECK(engineTexts.empty());
      continue;
    }
    CHECK(engineTexts.size() == 1);
    Setup utf8Setup = setup;
    utf8Setup.table = tableUtf8;
    std::vector<std::string> engineColumns;
    std::vector<Value> engineValues;
    CHECK(ReadStatement(engineTexts[0].data(), engineTexts[0].size(), utf8Setup, &engineColumns,
                        &engineValues));
    CHECK(static_cast<int>(engineValues.size()) == n);
    for (int m = 0; m < n; ++m) {
      std::string converted;
      CHECK(ToUtf8(expectedValues[m].text, encoding, &converted));
      CHECK(engineValues[m].kind == expectedValues[m].kind);
      CHECK(engineValues[m].text == converted);
    }
  } while (!stream.eof);
  faults.active = false;
  CsvClose(stream);
  if (!refused) CHECK(lineIndex == lines.size());

  int nonBlank = 0;
  for (size_t i = 0; i < lineIndex; ++i)
    nonBlank += !lines[i].empty() && lines[i][0] != '\n' && lines[i][0] != '\0';
  CHECK(records == nonBlank);
  return 0;
}
