// The CSV reading rules, the pre-scan counts and the split of a line, checked byte by byte.
#include "csv/pre_scan.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/limits.h"
#include "support.h"

namespace rowfeed {
namespace {

using namespace std::string_literals;

// The reader, and bytes right behind its field slots that no read may reach.
struct TestStorage : RecordReader {
  char behind[StatementBufferSize];
};

std::unique_ptr<TestStorage> NewStorage() {
  return std::unique_ptr<TestStorage>(new TestStorage());
}

using testsupport::TempDir;

struct ScanOutcome {
  PreScanResult result;
  long long badLine;
  long long lineCount;
  int columnCount;
  int fdAfter;
};

ScanOutcome Scan(const std::string& file) {
  auto s = NewStorage();
  EXPECT_EQ(CopyCsvName(file.c_str(), s->CsvNameBuffer), 0);
  long long badLine = 0;
  PreScanResult r = PreScan(*s, &badLine);
  return {r, badLine, s->shape.lineCount, s->shape.csvColumnCount, s->stream.fd};
}

// Every line that CsvReadLine delivers, with the end-of-file indication after it, until
// the indication is set; the line buffer is cleared before each read as the load does.
std::vector<std::pair<std::string, bool>> ReadAll(const std::string& file) {
  auto s = NewStorage();
  std::vector<std::pair<std::string, bool>> got;
  if (CsvOpen(s->stream, file.c_str()) != 0) {
    ADD_FAILURE() << "cannot open " << file;
    return got;
  }
  for (int reads = 0; reads < 1000 && !s->stream.eof; ++reads) {
    memset(s->LineBuffer, 0, sizeof s->LineBuffer);
    int length = -1;
    LineStatus status = CsvReadLine(s->stream, s->LineBuffer, &length);
    EXPECT_EQ(status, LineStatus::Ok) << "read " << reads;
    EXPECT_GE(length, 0);
    EXPECT_EQ(s->LineBuffer[length], '\0');
    got.emplace_back(std::string(s->LineBuffer, static_cast<size_t>(length)), s->stream.eof);
  }
  CsvClose(s->stream);
  return got;
}

std::vector<std::string> Fields(RecordReader& s) {
  std::vector<std::string> fields;
  for (int i = 0; i < s.fieldsFilled; ++i) {
    EXPECT_EQ(s.fieldLength[i], static_cast<int>(strlen(s.FieldSlots[i]))) << "slot " << i;
    fields.emplace_back(s.FieldSlots[i]);
  }
  return fields;
}

std::vector<std::string> SplitFirstLine(const std::string& file) {
  auto s = NewStorage();
  if (CsvOpen(s->stream, file.c_str()) != 0) return {};
  int length = 0;
  CsvReadLine(s->stream, s->LineBuffer, &length);
  CsvClose(s->stream);
  SplitRecord(*s);
  return Fields(*s);
}

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// A file whose first read chunk ends with `last`: lines of 9,000 bytes, then a line start
// `tail` that fills the chunk up to its last byte, then `last` and `rest`.
struct ChunkFile {
  std::string bytes;
  int fullLines;
  std::string tail;
};

ChunkFile ChunkEndingWith(char last, const std::string& rest) {
  ChunkFile f{"", 0, ""};
  while (f.bytes.size() + 9000 < static_cast<size_t>(CsvReadChunkSize) - 1) {
    f.bytes += Repeat('x', 8999) + "\n";
    ++f.fullLines;
  }
  f.tail = Repeat('y', static_cast<size_t>(CsvReadChunkSize) - 1 - f.bytes.size());
  f.bytes += f.tail;
  f.bytes += last;
  f.bytes += rest;
  return f;
}

struct FileCase {
  const char* name;
  std::string bytes;
  int lineCount;
  int columnCount;
  std::vector<std::pair<std::string, bool>> reads;
  std::vector<std::string> firstFields;
  bool countDiffers = false;  // a loaded record's field count is not the first one's
};

std::vector<FileCase> FileCases() {
  std::vector<FileCase> cases;
  cases.push_back({"lf_lines",
                   "a,b\nc,d\n",
                   2,
                   2,
                   {{"a,b\n", false}, {"c,d\n", false}, {"", true}},
                   {"a", "b\n"}});
  cases.push_back({"crlf_lines",
                   "a,b\r\nc,d\r\ne,f\r\n",
                   3,
                   2,
                   {{"a,b\n", false}, {"c,d\n", false}, {"e,f\n", false}, {"", true}},
                   {"a", "b\n"}});
  cases.push_back(
      {"lone_cr_mid_line", "a\rb,c\n", 1, 2, {{"a\rb,c\n", false}, {"", true}}, {"a\rb", "c\n"}});
  cases.push_back({"cr_before_crlf",
                   "a\r\r\nb\n",
                   2,
                   1,
                   {{"a\r\n", false}, {"b\n", false}, {"", true}},
                   {"a\r\n"}});
  cases.push_back({"lone_cr_last_byte", "a\nb\r", 1, 1, {{"a\n", false}, {"b\r", true}}, {"a\n"}});
  cases.push_back(
      {"eof_mark_on_first_line", "a,b\x1a,c,d\nx,y,z\n", 0, 2, {{"a,b", true}}, {"a", "b"}});
  cases.push_back({"eof_mark_mid_file",
                   "a,b\nc,d\n\x1a"
                   "e,f\ng\n",
                   2,
                   2,
                   {{"a,b\n", false}, {"c,d\n", false}, {"", true}},
                   {"a", "b\n"}});
  cases.push_back(
      {"eof_mark_mid_line", "a\nb\x1a,c\n", 1, 1, {{"a\n", false}, {"b", true}}, {"a\n"}});
  cases.push_back({"cr_then_eof_mark", "a\r\x1a\n", 0, 1, {{"a\r", true}}, {"a\r"}});
  cases.push_back({"nul_in_first_line",
                   "a,b\0c,d\ne\n"s,
                   2,
                   2,
                   {{"a,b\0c,d\n"s, false}, {"e\n", false}, {"", true}},
                   {"a", "b"}});
  cases.push_back({"nul_first_byte", "\0,,\n"s, 1, 1, {{"\0,,\n"s, false}, {"", true}}, {""}});
  cases.push_back(
      {"last_line_without_lf", "a,b\nc,d", 1, 2, {{"a,b\n", false}, {"c,d", true}}, {"a", "b\n"}});
  cases.push_back({"single_line_without_lf", "a,b,c", 0, 3, {{"a,b,c", true}}, {"a", "b", "c"}});
  cases.push_back({"empty_file", "", 0, 1, {{"", true}}, {""}});
  cases.push_back({"blank_first_line",
                   "\na,b,c\n",
                   2,
                   3,
                   {{"\n", false}, {"a,b,c\n", false}, {"", true}},
                   {"\n"}});
  cases.push_back({"quoted_commas_count",
                   "\"a,b\",c\n",
                   1,
                   3,
                   {{"\"a,b\",c\n", false}, {"", true}},
                   {"\"a", "b\"", "c\n"}});
  cases.push_back({"later_line_with_75_fields",
                   "a,b\n" + Repeat(',', 74) + "\n",
                   2,
                   2,
                   {{"a,b\n", false}, {Repeat(',', 74) + "\n", false}, {"", true}},
                   {"a", "b\n"},
                   true});
  // The chunk cases: what follows the chunk's last byte, and the reads after the full lines.
  const std::string x = Repeat('x', 8999) + "\n";
  struct Chunk {
    const char* name;
    char last;
    std::string rest;
    std::vector<std::pair<std::string, bool>> (*tailReads)(const std::string& tail);
  };
  const Chunk chunks[] = {
      {"crlf_across_chunks", '\r', "\nz\n",
       [](const std::string& t) {
         return std::vector<std::pair<std::string, bool>>{
             {t + "\n", false}, {"z\n", false}, {"", true}};
       }},
      {"lone_cr_across_chunks", '\r', "z\n",
       [](const std::string& t) {
         return std::vector<std::pair<std::string, bool>>{{t + "\rz\n", false}, {"", true}};
       }},
      {"lone_cr_last_byte_of_chunk_and_file", '\r', "",
       [](const std::string& t) {
         return std::vector<std::pair<std::string, bool>>{{t + "\r", true}};
       }},
      {"eof_mark_last_byte_of_chunk", '\x1a', "\nz\n",
       [](const std::string& t) {
         return std::vector<std::pair<std::string, bool>>{{t, true}};
       }},
  };
  for (const Chunk& k : chunks) {
    ChunkFile f = ChunkEndingWith(k.last, k.rest);
    EXPECT_EQ(f.bytes[CsvReadChunkSize - 1], k.last);
    FileCase c{k.name, f.bytes, 0, 1, {}, {x}};
    for (int i = 0; i < f.fullLines; ++i) c.reads.push_back({x, false});
    for (const auto& r : k.tailReads(f.tail)) c.reads.push_back(r);
    for (const auto& r : c.reads)
      if (!r.first.empty() && r.first.back() == '\n') ++c.lineCount;
    cases.push_back(c);
  }
  return cases;
}

TEST(CsvFile, CountsReadsAndSplitsEachCase) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  for (const FileCase& c : FileCases()) {
    SCOPED_TRACE(c.name);
    std::string file = dir.Write(std::string(c.name) + ".csv", c.bytes);
    ASSERT_FALSE(file.empty());

    ScanOutcome scan = Scan(file);
    // The reading rules deliver a NUL as a byte; the pre-scan refuses the file that has one,
    // and one whose 0x1A has more than line ends after it.
    const bool nul = c.bytes.find('\0') != std::string::npos;
    const size_t mark = c.bytes.find('\x1a');
    const bool afterMark = mark != std::string::npos &&
                           c.bytes.find_first_not_of("\r\n", mark + 1) != std::string::npos;
    EXPECT_EQ(scan.result, nul              ? PreScanResult::NulByte
                           : afterMark      ? PreScanResult::DataAfterMark
                           : c.countDiffers ? PreScanResult::FieldCountDiffers
                                            : PreScanResult::Ok);
    if (!nul) {
      EXPECT_EQ(scan.lineCount, c.lineCount);
      EXPECT_EQ(scan.columnCount, c.columnCount);
    }
    EXPECT_EQ(scan.fdAfter, -1) << "the pre-scan leaves its stream open";

    auto reads = ReadAll(file);
    ASSERT_EQ(reads.size(), c.reads.size());
    for (size_t i = 0; i < reads.size(); ++i) {
      EXPECT_EQ(reads[i].first, c.reads[i].first) << "read " << i;
      EXPECT_EQ(reads[i].second, c.reads[i].second) << "eof after read " << i;
    }

    EXPECT_EQ(SplitFirstLine(file), c.firstFields);
  }
}

struct LimitCase {
  const char* name;
  std::string bytes;
  PreScanResult result;
  int badLine;      // checked for LineTooLong and NulByte
  int columnCount;  // checked for Ok
  int lineLength;   // checked for Ok: the length of the longest line delivered, -1 to skip
};

TEST(CsvFile, LineAndFieldLimits) {
  const std::string fits = Repeat('a', MaxLineBytes - 1) + "\n";  // 9,999 bytes
  const std::string tooLong = Repeat('a', MaxLineBytes) + "\n";   // 10,000 bytes
  const std::string fields70 = Repeat(',', MaxColumns - 1) + "\n";
  const std::string fields71 = Repeat(',', MaxColumns) + "\n";
  const std::vector<LimitCase> cases = {
      {"line_of_9999_bytes", "x\n" + fits + "y\n", PreScanResult::Ok, 0, 1, MaxLineBytes},
      {"first_line_of_9999_bytes", fits, PreScanResult::Ok, 0, 1, MaxLineBytes},
      {"crlf_line_of_9999_bytes_read", Repeat('a', MaxLineBytes - 1) + "\r\n", PreScanResult::Ok, 0,
       1, MaxLineBytes},
      {"last_line_of_9999_without_lf", "x\n" + Repeat('a', MaxLineBytes), PreScanResult::Ok, 0, 1,
       MaxLineBytes},
      {"first_line_of_9999_commas", Repeat(',', MaxLineBytes), PreScanResult::TooManyFields, 0, 0,
       -1},
      {"eof_mark_after_9999_bytes", Repeat('a', MaxLineBytes) + "\x1a\r\n", PreScanResult::Ok, 0, 1,
       MaxLineBytes},
      {"line_of_10000_bytes_third", "x\ny\n" + tooLong + "z\n", PreScanResult::LineTooLong, 3, 0,
       -1},
      {"first_line_of_10000_bytes", tooLong, PreScanResult::LineTooLong, 1, 0, -1},
      {"crlf_line_of_10000_bytes_read", Repeat('a', MaxLineBytes) + "\r\n",
       PreScanResult::LineTooLong, 1, 0, -1},
      {"nul_as_byte_10000", "x\n" + Repeat('a', MaxLineBytes) + "\0\n"s, PreScanResult::LineTooLong,
       2, 0, -1},
      {"last_line_of_10000_without_lf", "x\n" + Repeat('a', MaxLineBytes + 1),
       PreScanResult::LineTooLong, 2, 0, -1},
      {"long_line_after_eof_mark", "a\n\x1a" + tooLong, PreScanResult::DataAfterMark, 2, 0, 2},
      {"first_line_70_fields", fields70 + fields70, PreScanResult::Ok, 0, 70, -1},
      {"first_line_71_fields", fields71 + "a\n", PreScanResult::TooManyFields, 0, 0, -1},
      {"71_fields_after_nul", "a,b\0"s + Repeat(',', 80) + "\n", PreScanResult::NulByte, 1, 0, -1},
  };
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = dir.Write(std::string(c.name) + ".csv", c.bytes);
    ASSERT_FALSE(file.empty());
    ScanOutcome scan = Scan(file);
    EXPECT_EQ(scan.result, c.result);
    EXPECT_EQ(scan.fdAfter, -1);
    if (c.result != PreScanResult::Ok && c.result != PreScanResult::TooManyFields) {
      EXPECT_EQ(scan.badLine, c.badLine);
    }
    if (c.result == PreScanResult::Ok) {
      EXPECT_EQ(scan.columnCount, c.columnCount);
    }
    if (c.lineLength >= 0) {
      size_t longest = 0;
      for (const auto& read : ReadAll(file)) longest = std::max(longest, read.first.size());
      EXPECT_EQ(longest, static_cast<size_t>(c.lineLength));
    }
  }
}

// The records skipped and the first one loaded: the column count comes from that record, the
// bar's total from the line feeds of the records loaded.
TEST(CsvFile, SkipAndBlankLinesInThePreScan) {
  struct SkipCase {
    const char* name;
    std::string bytes;
    long long skip;
    PreScanResult result;
    long long records;
    long long barTotal;
    int columnCount;
  };
  const SkipCase cases[] = {
      {"no_blank_lines", "a,b\nc,d\n", 0, PreScanResult::Ok, 2, 2, 2},
      {"last_line_without_lf", "a,b\nc,d", 0, PreScanResult::Ok, 2, 1, 2},
      {"blank_lines_on_top", "\n\r\n\na,b,c\nd,e,f\n"s, 0, PreScanResult::Ok, 2, 2, 3},
      {"blank_lines_at_the_end", "a,b\n\n\n\n", 0, PreScanResult::Ok, 1, 1, 2},
      {"header_skipped", "id;name\n1,a\n2,b\n", 1, PreScanResult::Ok, 3, 2, 2},
      {"skip_counts_records_not_lines", "\na\n\nb,c\n\nd,e,f\n", 2, PreScanResult::Ok, 3, 1, 3},
      {"skip_leaves_the_last_record", "a\nb\nc,d", 2, PreScanResult::Ok, 3, 0, 2},
      {"skip_every_record", "a\nb\n\n", 2, PreScanResult::NothingToLoad, 2, 0, 0},
      {"skip_beyond_the_end", "a\nb\n", 3, PreScanResult::NothingToLoad, 2, 0, 0},
      {"skip_in_an_empty_file", "", 1, PreScanResult::NothingToLoad, 0, 0, 0},
      {"no_record_at_all", "\n\n", 0, PreScanResult::Ok, 0, 0, 1},
      {"skipped_line_of_71_fields", Repeat(',', 70) + "\na\n", 1, PreScanResult::Ok, 2, 1, 1},
      {"loaded_line_of_71_fields", "a\n" + Repeat(',', 70) + "\n", 1, PreScanResult::TooManyFields,
       2, 1, 0},
  };
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  for (const SkipCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = dir.Write(std::string(c.name) + ".csv", c.bytes);
    ASSERT_FALSE(file.empty());
    auto s = NewStorage();
    ASSERT_EQ(CopyCsvName(file.c_str(), s->CsvNameBuffer), 0);
    s->settings.skipRecords = c.skip;
    long long badLine = 0;
    EXPECT_EQ(PreScan(*s, &badLine), c.result);
    EXPECT_EQ(s->stream.fd, -1);
    EXPECT_EQ(s->shape.recordTotal, c.records);
    EXPECT_EQ(s->shape.progressTotal, c.barTotal);
    if (c.result == PreScanResult::Ok) {
      EXPECT_EQ(s->shape.csvColumnCount, c.columnCount);
    }
  }
}

// A 0x1A ends the file; what follows it may be line ends only, however far they run. The
// fault is the 0x1A's: its line and byte.
TEST(CsvFile, EndOfFileMarkWithDataAfterItIsRefused) {
  struct MarkCase {
    const char* name;
    std::string bytes;
    bool csv;
    PreScanResult result;
    long long line;  // of the 0x1A, when refused
    int byte;
  };
  const std::string lineEnds = Repeat('\n', CsvReadChunkSize) + "\r\n";
  const MarkCase cases[] = {
      {"mark_last", "a\n\x1a", false, PreScanResult::Ok, 0, 0},
      {"line_ends_after_mark", "a\n\x1a\r\n\n\r", false, PreScanResult::Ok, 0, 0},
      {"line_ends_beyond_the_chunk", "a\n\x1a" + lineEnds, false, PreScanResult::Ok, 0, 0},
      {"byte_beyond_the_chunk", "a\n\x1a" + lineEnds + " ", false, PreScanResult::DataAfterMark, 2,
       1},
      {"mark_mid_line", "a\nbc\x1a,d\n", false, PreScanResult::DataAfterMark, 2, 3},
      {"second_mark", "a\n\x1a\x1a", false, PreScanResult::DataAfterMark, 2, 1},
      {"after_lone_cr", "a\r\x1a\tx", false, PreScanResult::DataAfterMark, 1, 3},
      {"csv_outside_quotes", "\"a\"\n\x1a\n", true, PreScanResult::Ok, 0, 0},
      {"csv_data_after_mark", "\"a\",b\x1a\"c\"\n", true, PreScanResult::DataAfterMark, 1, 6},
      {"csv_mark_in_quotes", "x,\"a\x1a\"\n", true, PreScanResult::MarkInQuotes, 1, 5},
      {"csv_mark_on_next_line_in_quotes", "x,\"a\r\n\x1a", true, PreScanResult::MarkInQuotes, 2, 1},
  };
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = dir.Write(std::string(c.name) + ".csv", c.bytes);
    ASSERT_FALSE(file.empty());
    auto s = NewStorage();
    ASSERT_EQ(CopyCsvName(file.c_str(), s->CsvNameBuffer), 0);
    s->settings.csvQuoting = c.csv;
    long long badLine = 0;
    TextFault fault;
    EXPECT_EQ(PreScan(*s, &badLine, &fault), c.result);
    EXPECT_EQ(s->stream.fd, -1);
    if (c.result == PreScanResult::DataAfterMark) {
      EXPECT_EQ(badLine, c.line);
      EXPECT_EQ(fault.line, c.line);
      EXPECT_EQ(fault.offset, c.byte);
      EXPECT_STREQ(fault.hex, "1A");
    } else if (c.result == PreScanResult::MarkInQuotes) {
      EXPECT_EQ(badLine, c.line);
      EXPECT_EQ(s->fault.line, c.line);
      EXPECT_EQ(s->fault.byte, c.byte);
    }
  }
}

TEST(CsvFile, TooLongLineIsReportedByTheLoadReadToo) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::string file = dir.Write("long.csv", "a\n" + Repeat('b', MaxLineBytes) + "\nc\n");
  ASSERT_FALSE(file.empty());
  auto s = NewStorage();
  ASSERT_EQ(CsvOpen(s->stream, file.c_str()), 0);
  int length = 0;
  EXPECT_EQ(CsvReadLine(s->stream, s->LineBuffer, &length), LineStatus::Ok);
  EXPECT_EQ(CsvReadLine(s->stream, s->LineBuffer, &length), LineStatus::TooLong);
  EXPECT_LE(length, MaxLineBytes);
  CsvClose(s->stream);
}

TEST(CsvFile, UnreadableNames) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());

  ScanOutcome missing = Scan(dir.path() + "/no-such-file.csv");
  EXPECT_EQ(missing.result, PreScanResult::OpenFailed);

  ScanOutcome directory = Scan(dir.path());
  EXPECT_TRUE(directory.result == PreScanResult::ReadFailed ||
              directory.result == PreScanResult::OpenFailed)
      << static_cast<int>(directory.result);
  EXPECT_EQ(directory.fdAfter, -1);
}

TEST(CsvName, UsedAsTypedWithinTheBuffer) {
  auto s = NewStorage();
  EXPECT_EQ(CopyCsvName("D:\\in\\a.csv", s->CsvNameBuffer), 0);
  EXPECT_STREQ(s->CsvNameBuffer, "D:\\in\\a.csv");
  EXPECT_EQ(CopyCsvName("\x95\x5c.csv", s->CsvNameBuffer), 0);
  EXPECT_STREQ(s->CsvNameBuffer, "\x95\x5c.csv");

  const std::string longest = Repeat('n', MaxCsvNameBytes);  // 2,047 bytes
  EXPECT_EQ(CopyCsvName(longest.c_str(), s->CsvNameBuffer), 0);
  EXPECT_EQ(std::string(s->CsvNameBuffer), longest);

  // A refused name must not spill into the line buffer that follows.
  memset(s->LineBuffer, 0x5A, 16);
  const std::string tooLong = Repeat('m', MaxCsvNameBytes + 1);  // 2,048 bytes
  EXPECT_EQ(CopyCsvName(tooLong.c_str(), s->CsvNameBuffer), -1);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(s->LineBuffer[i], 0x5A);
}

void SetLine(RecordReader& s, const std::string& line) {
  ASSERT_LT(line.size(), sizeof s.LineBuffer);
  memset(s.LineBuffer, 0, sizeof s.LineBuffer);
  memcpy(s.LineBuffer, line.data(), line.size());
}

TEST(SplitRecord, FieldsOfOneLine) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"a,,b\n", {"a", "", "b\n"}}, {"x\n", {"x\n"}},
      {"   \n", {"   \n"}},         {",a,\n", {"", "a", "\n"}},
      {"a,b", {"a", "b"}},          {"a 'q' \"r\",\x83\x62\n", {"a 'q' \"r\"", "\x83\x62\n"}},
      {"a,b\0c,d\n"s, {"a", "b"}},
  };
  auto s = NewStorage();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    SetLine(*s, c.first);
    SplitRecord(*s);
    EXPECT_EQ(Fields(*s), c.second);
  }
}

TEST(SplitRecord, KeepsTheFirst70FieldsAndWritesNothingBeyond) {
  auto s = NewStorage();
  std::string line;
  for (int i = 0; i < 75; ++i) line += (i ? "," : "") + ("f" + std::to_string(i));
  line += "\n";
  memset(s->behind, 0x5A, sizeof s->behind);
  SetLine(*s, line);
  SplitRecord(*s);
  ASSERT_EQ(s->fieldsFilled, MaxColumns);
  auto fields = Fields(*s);
  for (int i = 0; i < MaxColumns; ++i) EXPECT_EQ(fields[i], "f" + std::to_string(i));
  for (size_t i = 0; i < sizeof s->behind; ++i)
    ASSERT_EQ(s->behind[i], 0x5A) << "byte " << i << " behind the slots";
}

TEST(SplitRecord, LongestLineFillsOneSlot) {
  auto s = NewStorage();
  memset(s->behind, 0x5A, sizeof s->behind);
  SetLine(*s, Repeat('v', MaxLineBytes - 1) + "\n");
  SplitRecord(*s);
  EXPECT_EQ(s->fieldLength[0], MaxLineBytes);
  EXPECT_EQ(strlen(s->FieldSlots[0]), static_cast<size_t>(MaxLineBytes));

  SetLine(*s, Repeat(',', MaxColumns - 1) + Repeat('w', MaxLineBytes - MaxColumns));
  SplitRecord(*s);
  EXPECT_EQ(s->fieldLength[MaxColumns - 1], MaxLineBytes - MaxColumns);
  EXPECT_EQ(s->behind[0], 0x5A);
}

TEST(SplitRecord, ShorterRecordLeavesLaterSlotsEmpty) {
  auto s = NewStorage();
  SetLine(*s, "aaaa,bbbb,cccc,dddd,eeee\n");
  SplitRecord(*s);
  ASSERT_EQ(Fields(*s).size(), 5u);

  SetLine(*s, "x,y\n");
  SplitRecord(*s);
  EXPECT_STREQ(s->FieldSlots[0], "x");
  EXPECT_STREQ(s->FieldSlots[1], "y\n");
  for (int i = 2; i < 5; ++i) {
    EXPECT_STREQ(s->FieldSlots[i], "") << "slot " << i;
    EXPECT_EQ(s->fieldLength[i], 0) << "slot " << i;
  }
}

// The plain splitter reads a word at a time; a byte at a time it must agree with this on every
// line: fields, the count past the slots, and whether a '"' was seen (the --csv hint).
struct ReferenceSplit {
  std::vector<std::string> fields;
  bool quote = false;
};

ReferenceSplit SplitByBytes(const std::string& line, char delimiter) {
  ReferenceSplit r;
  r.fields.emplace_back();
  for (const char c : line) {
    if (c == '"') r.quote = true;
    if (c == delimiter) {
      r.fields.emplace_back();
    } else {
      r.fields.back() += c;
    }
  }
  return r;
}

TEST(SplitRecord, WordAtATimeAgreesWithByteAtATime) {
  // The delimiters, '"', line breaks, bytes whose low seven bits are theirs, and the bytes one
  // above them (where a borrow from a matching byte would show a false match).
  const char alphabet[] = {'a',    ',',    '"',    '\t',   '|',    ';',    '\r',
                           '\n',   '\x80', '\xac', '\xa2', '\xbc', '\xff', '\x7f',
                           '\x01', ' ',    '-',    '#',    '\x08', '}',    ':'};
  auto s = NewStorage();
  unsigned seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (const char delimiter : {',', '\t', '|', ';'}) {
    const ScanRules rules{false, delimiter, false};
    for (int round = 0; round < 3000; ++round) {
      std::string line;
      const int length = static_cast<int>(next() % (round < 2000 ? 40 : 400));
      // Mostly letters, so that fields of every length start at every place in a word; the
      // last rounds mostly delimiters, for more fields than the slots.
      const unsigned denser = round < 2500 ? 3 : 1;
      for (int i = 0; i < length; ++i) {
        const unsigned pick = next();
        line += pick % denser != 0 ? 'a'
                : pick % 2 == 0    ? delimiter
                                   : alphabet[next() % sizeof alphabet];
      }
      SCOPED_TRACE(testing::PrintToString(line) + " delimiter " + std::to_string(delimiter));
      const ReferenceSplit want = SplitByBytes(line, delimiter);
      const int n = static_cast<int>(line.size());

      FieldScan counted;
      ASSERT_EQ(ScanFields(counted, rules, line.data(), n, 1, nullptr), ScanEnd::Record);
      EXPECT_EQ(counted.fields, static_cast<int>(want.fields.size()));
      EXPECT_EQ(counted.sawQuote, want.quote);

      FieldScan split;
      const FieldOut out{s->FieldSlots, s->fieldLength};
      ASSERT_EQ(ScanFields(split, rules, line.data(), n, 1, &out), ScanEnd::Record);
      EXPECT_EQ(split.fields, counted.fields);
      EXPECT_EQ(split.sawQuote, want.quote);
      for (size_t i = 0; i < want.fields.size() && i < static_cast<size_t>(MaxColumns); ++i) {
        ASSERT_EQ(std::string(s->FieldSlots[i], static_cast<size_t>(s->fieldLength[i])),
                  want.fields[i])
            << "field " << i;
        ASSERT_EQ(s->FieldSlots[i][s->fieldLength[i]], '\0') << "field " << i;
      }
    }
  }
}

// What ReadRecord tells the builder: a plain record holds no line break unless it has a CR
// (a CR LF arrives as its LF), and whether it holds an apostrophe; with --csv, or in a record
// of a few bytes, neither is known.
TEST(ReadRecord, KnowsWhenAPlainRecordHoldsNoLineBreakOrApostrophe) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string file = dir.Write(
      "breaks.csv",
      "alpha,beta,gamma\ncc\rdd,eeee,ffff\nfirst,second,third\r\nhhhh,iiii'jj,kkk\na,b,c\n");
  for (const bool csv : {false, true}) {
    SCOPED_TRACE(csv ? "--csv" : "plain");
    auto s = NewStorage();
    ReaderSettings settings;
    settings.csvQuoting = csv;
    StartReader(*s, settings);
    ASSERT_EQ(CopyCsvName(file.c_str(), s->CsvNameBuffer), 0);
    long long badLine = 0;
    ASSERT_EQ(PreScan(*s, &badLine), PreScanResult::Ok);
    ASSERT_EQ(CsvOpen(s->stream, s->CsvNameBuffer), 0);
    long long lineNumber = 0;
    const std::pair<bool, bool> known[] = {
        {true, true}, {false, true}, {true, true}, {true, false}, {false, false}};
    for (const auto& [noBreaks, noApostrophes] : known) {
      ASSERT_EQ(ReadRecord(*s, &lineNumber), RecordRead::Record);
      EXPECT_EQ(s->noLineBreaks, noBreaks && !csv) << "line " << lineNumber;
      EXPECT_EQ(s->noApostrophes, noApostrophes && !csv) << "line " << lineNumber;
    }
    CsvClose(s->stream);
  }
}

}  // namespace
}  // namespace rowfeed
