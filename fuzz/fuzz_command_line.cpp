// The command-line path under libFuzzer: a table name and a column specification (the input
// split at its first NUL) through the all-columns test, the split, UpperAscii in both console
// encodings and the dictionary query. The expected names and query text are rebuilt here from
// the documented form, independently of the program's code.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/limits.h"
#include "base/messages.h"
#include "db/column_resolution.h"

using namespace rowfeed;

namespace {

[[noreturn]] void Fail(const char* what, int line) {
  fprintf(stderr, "fuzz_command_line: check failed at line %d: %s\n", line, what);
  abort();
}
#define CHECK(cond) \
  do { \
    if (!(cond)) Fail(#cond, __LINE__); \
  } while (0)

const char Prefix[] = "select column_name,DATA_TYPE from user_tab_columns where ";

// An exactly sized heap copy, so that ASan sees a read past the terminating NUL.
std::unique_ptr<char[]> Copy(const std::string& text) {
  std::unique_ptr<char[]> p(new char[text.size() + 1]);
  memcpy(p.get(), text.c_str(), text.size() + 1);
  return p;
}

bool ShiftJisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

std::string ExpectedUpper(const std::string& text, bool shiftJis) {
  std::string out = text;
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (shiftJis && ShiftJisLead(c)) {
      ++i;  // a trail byte is part of its character, whatever it looks like
    } else if (c >= 'a' && c <= 'z') {
      out[i] = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

std::string Doubled(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

void CheckUpper(const std::string& text, bool shiftJis) {
  std::unique_ptr<char[]> copy = Copy(text);
  UpperAscii(copy.get(), shiftJis);
  CHECK(ExpectedUpper(text, shiftJis) == copy.get());
}

void OneEncoding(const std::string& table, const std::string& spec, bool shiftJis) {
  SetConsoleShiftJis(shiftJis);
  CheckUpper(table, shiftJis);
  CheckUpper(spec, shiftJis);

  std::unique_ptr<char[]> specCopy = Copy(spec);
  std::unique_ptr<char[]> tableCopy = Copy(table);
  const int all = IsAllColumns(specCopy.get());
  CHECK(all == (spec == "all" || spec == "ALL" ? 1 : 0));

  // The names as typed, and which refusal the first name beyond a limit calls for.
  std::vector<std::string> typed(1);
  std::vector<size_t> starts(1, 0);
  bool inQuotes = false;  // a comma between double quotes belongs to its name
  for (size_t i = 0; i < spec.size(); ++i) {
    if (spec[i] == '"') inQuotes = !inQuotes;
    if (spec[i] == ',' && !inQuotes) {
      typed.emplace_back();
      starts.push_back(i + 1);
    } else {
      typed.back() += spec[i];
    }
  }
  SplitResult expected = SplitResult::Ok;
  size_t bad = 0;
  for (size_t i = 0; i < typed.size() && expected == SplitResult::Ok; ++i) {
    if (i >= static_cast<size_t>(MaxColumns)) {
      expected = SplitResult::TooManyNames;
    } else if (typed[i].size() > static_cast<size_t>(MaxColumnNameBytes)) {
      expected = SplitResult::NameTooLong;
      bad = i;
    }
  }

  // Exactly the list's size on the heap, so that ASan sees a slot past the last.
  std::unique_ptr<char[][ColumnNameSize]> names(new char[MaxColumns][ColumnNameSize]);
  memset(names.get(), 0xA5, sizeof(char[MaxColumns][ColumnNameSize]));
  int nameCount = -1;
  const char* badName = nullptr;
  SplitResult result = SplitColumnSpec(specCopy.get(), names.get(), &nameCount, &badName);
  CHECK(result == expected);
  if (result == SplitResult::NameTooLong) CHECK(badName == specCopy.get() + starts[bad]);
  if (result != SplitResult::Ok) return;

  CHECK(nameCount == static_cast<int>(typed.size()));
  std::vector<std::string> upper;
  for (int i = 0; i < nameCount; ++i) {
    // A name in double quotes is kept as typed.
    upper.push_back(typed[i][0] == '"' ? typed[i] : ExpectedUpper(typed[i], shiftJis));
    CHECK(memcmp(names[i], upper[i].c_str(), upper[i].size() + 1) == 0);
  }
  for (int i = nameCount; i < MaxColumns; ++i) {
    for (int b = 0; b < ColumnNameSize; ++b) CHECK(static_cast<unsigned char>(names[i][b]) == 0xA5);
  }

  // Names in quotes are compared with the real names (checked by the unit tests): here only
  // the bound.
  bool quoted = table.find('"') != std::string::npos;
  for (const std::string& name : upper) quoted = quoted || name[0] == '"';
  if (quoted) {
    std::unique_ptr<char[]> buffer(new char[QueryBufferSize]);
    memcpy(buffer.get(), Prefix, sizeof Prefix);
    if (BuildDictionaryQuery(all, buffer.get(), tableCopy.get(), nameCount, names.get()) == 0)
      CHECK(strlen(buffer.get()) <= static_cast<size_t>(MaxQueryBytes));
    return;
  }
  // SCHEMA.TABLE of two plain names: the split is the program's own (which names are plain
  // depends on the file's encoding); its place and the query's form are checked here.
  std::string query = Prefix;
  std::string tableName = table;
  const int schema = SchemaLength(tableCopy.get(), FileEncoding());
  if (schema > 0) {
    CHECK(static_cast<size_t>(schema) < table.size() && table[static_cast<size_t>(schema)] == '.');
    query += "owner = upper('" + Doubled(table.substr(0, static_cast<size_t>(schema))) + "') and ";
    tableName = table.substr(static_cast<size_t>(schema) + 1);
  }
  query += "table_name = upper('" + Doubled(tableName);
  if (all) {
    query += "')";
  } else {
    // A "-" names a field that is read but not loaded: it is not asked for.
    query += "') and column_name in(";
    bool first = true;
    for (int i = 0; i < nameCount; ++i) {
      if (upper[i] == "-") continue;
      query += (first ? "upper('" : ",upper('") + Doubled(upper[i]) + "')";
      first = false;
    }
    query += ")";
  }

  std::unique_ptr<char[]> buffer(new char[QueryBufferSize]);
  memset(buffer.get(), 0xA5, QueryBufferSize);
  memcpy(buffer.get(), Prefix, sizeof Prefix);
  int built = BuildDictionaryQuery(all, buffer.get(), tableCopy.get(), nameCount, names.get());
  if (query.size() > static_cast<size_t>(MaxQueryBytes)) {
    CHECK(built == -1);
  } else {
    CHECK(built == 0);
    CHECK(memcmp(buffer.get(), query.c_str(), query.size() + 1) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const char* nul = static_cast<const char*>(memchr(bytes, 0, size));
  std::string table(bytes, nul ? static_cast<size_t>(nul - bytes) : size);
  std::string spec;
  if (nul != nullptr) {
    const char* start = nul + 1;
    size_t rest = size - static_cast<size_t>(start - bytes);
    const char* end = static_cast<const char*>(memchr(start, 0, rest));
    spec.assign(start, end ? static_cast<size_t>(end - start) : rest);  // an argument ends at NUL
  }
  OneEncoding(table, spec, false);
  OneEncoding(table, spec, true);
  return 0;
}
