// The per-record path of a load without the database, step by step and as a whole, for a
// short line (5 fields) and a long one (70 fields, about 9,000 bytes); then, for scale, what
// one SQLite statement costs the engine. Runs in a temporary folder of its own, since the
// log entry goes to rowfeed.log in the working directory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include <string>

#include "csv/record_reader.h"
#include "db/client/client.h"
#include "db/client/sqlite_functions.h"
#include "db/column_plan.h"
#include "load/insert_builder.h"
#include "load/record_driver.h"
#include "load/statement_log.h"

namespace {

// What the run keeps for the steps measured: the reader, the column plan, the statement.
struct BenchStorage : rowfeed::RecordReader {
  rowfeed::ColumnPlan columns;
  char StatementBuffer[rowfeed::StatementBufferSize];
};

// 750 KB: static, as in the program.
BenchStorage storage;

enum Shape { Short = 0, Long = 1 };

const char* const ShortTypes[] = {"NUMBER", "VARCHAR2", "CHAR", "NUMBER", "DATE"};
constexpr int LongColumns = 70;
constexpr int LinesInFile[] = {65536, 2048};
const char* const FileName[] = {"short.csv", "long.csv"};
const char LogName[] = "rowfeed.log";
// The log is emptied (outside the timing) every so many entries to keep the folder small.
constexpr int LogEntriesBeforeReset = 8192;

// Line `id` of each shape, with its line feed. The long line repeats the short one's five
// types fourteen times, with long texts: 70 fields, about 9,000 bytes.
std::string MakeLine(Shape shape, int id) {
  char head[160];
  if (shape == Short) {
    snprintf(head, sizeof head, "%d,O'Brien Mary,B%02d,%d.%02d,2003/11/%02d 14:07:59\n", id,
             id % 100, 100000 + id % 900000, id % 100, 1 + id % 28);
    return head;
  }
  std::string line;
  for (int group = 0; group < LongColumns / 5; ++group) {
    snprintf(head, sizeof head, "%d,", id * 100 + group);
    line += head;
    std::string text = "O'Brien";
    while (text.size() < 560) text += " lorem ipsum dolor sit amet";
    line += text;
    snprintf(head, sizeof head, ",B%02d,%d.%02d,2003/11/%02d 14:07:59", group, 100000 + id % 900000,
             id % 100, 1 + group);
    line += head;
    line += group == LongColumns / 5 - 1 ? "\n" : ",";
  }
  return line;
}

void WriteFile(const char* name, Shape shape) {
  FILE* out = fopen(name, "wb");
  if (out == nullptr) {
    perror(name);
    exit(1);
  }
  for (int i = 1; i <= LinesInFile[shape]; ++i) {
    std::string line = MakeLine(shape, i);
    fwrite(line.data(), 1, line.size(), out);
  }
  if (fclose(out) != 0) {
    perror(name);
    exit(1);
  }
}

// The state the column resolution leaves for a table of this shape (all-columns mode).
void ResolveShape(BenchStorage& s, Shape shape) {
  rowfeed::StartReader(s, rowfeed::ReaderSettings{});
  rowfeed::ClearColumnPlan(s.columns);
  const int columns = shape == Short ? 5 : LongColumns;
  s.shape.csvColumnCount = columns;
  s.columns.allColumns = 1;
  s.columns.rowCount = columns;
  for (int i = 0; i < columns; ++i) {
    rowfeed::ColumnTypeRow& row = s.columns.ColumnTypeTable[i];
    snprintf(row.name, sizeof row.name, "C%d", i + 1);
    snprintf(row.dataType, sizeof row.dataType, "%s", ShortTypes[i % 5]);
  }
}

void LoadLine(BenchStorage& s, Shape shape) {
  std::string line = MakeLine(shape, 123457);
  memcpy(s.LineBuffer, line.c_str(), line.size() + 1);
}

// The program's log stays open once created: it is emptied, not removed.
rowfeed::StatementLog benchLog;

void ResetLog() {
  if (benchLog.file.end > 0) {
    rowfeed::CutRunFile(benchLog.file, 0);
  } else {
    unlink(LogName);
  }
}

// Every step costs at least the bytes of the line it handles.
void CountLine(benchmark::State& state, Shape shape) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(MakeLine(shape, 123457).size()));
}

void LineFromFile(BenchStorage& s, Shape shape, int* length) {
  if (s.stream.eof) {
    rowfeed::CsvClose(s.stream);
    rowfeed::CsvOpen(s.stream, FileName[shape]);
  }
  rowfeed::CsvReadLine(s.stream, s.LineBuffer, length);
}

void BM_CsvReadLine(benchmark::State& state) {
  const Shape shape = static_cast<Shape>(state.range(0));
  BenchStorage& s = storage;
  ResolveShape(s, shape);
  if (rowfeed::CsvOpen(s.stream, FileName[shape]) != 0) state.SkipWithError("open");
  int length = 0;
  for (auto _ : state) {
    LineFromFile(s, shape, &length);
    benchmark::DoNotOptimize(length);
  }
  rowfeed::CsvClose(s.stream);
  CountLine(state, shape);
}

void BM_SplitRecord(benchmark::State& state) {
  const Shape shape = static_cast<Shape>(state.range(0));
  BenchStorage& s = storage;
  ResolveShape(s, shape);
  LoadLine(s, shape);
  for (auto _ : state) {
    rowfeed::SplitRecord(s);
    benchmark::ClobberMemory();
  }
  CountLine(state, shape);
}

void BM_PrepareInsert(benchmark::State& state) {
  const Shape shape = static_cast<Shape>(state.range(0));
  BenchStorage& s = storage;
  ResolveShape(s, shape);
  rowfeed::InsertPlan plan;
  for (auto _ : state) {
    rowfeed::PrepareInsert(s.shape.csvColumnCount, s.columns, "BENCH", s.StatementBuffer, plan);
    benchmark::ClobberMemory();
  }
}

void BM_BuildInsert(benchmark::State& state) {
  const Shape shape = static_cast<Shape>(state.range(0));
  BenchStorage& s = storage;
  ResolveShape(s, shape);
  LoadLine(s, shape);
  rowfeed::SplitRecord(s);
  rowfeed::InsertPlan plan;
  rowfeed::PrepareInsert(s.shape.csvColumnCount, s.columns, "BENCH", s.StatementBuffer, plan);
  int length = 0;
  for (auto _ : state) {
    if (rowfeed::BuildInsert(s, plan, &length) != 0) state.SkipWithError("statement too long");
    benchmark::ClobberMemory();
  }
  state.counters["statement_bytes"] = length;
  CountLine(state, shape);
}

// Builds one statement of the shape into the storage; returns its length.
int BuildOne(BenchStorage& s, Shape shape) {
  ResolveShape(s, shape);
  LoadLine(s, shape);
  rowfeed::SplitRecord(s);
  rowfeed::InsertPlan plan;
  rowfeed::PrepareInsert(s.shape.csvColumnCount, s.columns, "BENCH", s.StatementBuffer, plan);
  int length = 0;
  rowfeed::BuildInsert(s, plan, &length);
  return length;
}

void BM_AppendLogEntry(benchmark::State& state) {
  const Shape shape = static_cast<Shape>(state.range(0));
  BenchStorage& s = storage;
  const int length = BuildOne(s, shape);
  ResetLog();
  int entries = 0;
  for (auto _ : state) {
    if (rowfeed::AppendLogEntry(benchLog, ++entries, s.StatementBuffer, length) != 0)
      state.SkipWithError("log");
    if (entries % LogEntriesBeforeReset == 0) {
      state.PauseTiming();
      ResetLog();
      state.ResumeTiming();
    }
  }
  ResetLog();
  CountLine(state, shape);
}

// For comparison only: the same entry written to a log kept open. The program must open and
// close the log for every entry; this shows what that costs.
void BM_LogWriteKeptOpen(benchmark::State& state) {
  const Shape shape = static_cast<Shape>(state.range(0));
  BenchStorage& s = storage;
  const int length = BuildOne(s, shape);
  ResetLog();
  int fd = open(LogName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  char head[] = "No123457\n";
  char tail[] = "\n\n";
  int entries = 0;
  for (auto _ : state) {
    iovec iov[3] = {
        {head, sizeof head - 1}, {s.StatementBuffer, static_cast<size_t>(length)}, {tail, 2}};
    if (writev(fd, iov, 3) < 0) state.SkipWithError("writev");
    if (++entries % LogEntriesBeforeReset == 0) {
      state.PauseTiming();
      if (ftruncate(fd, 0) != 0) state.SkipWithError("ftruncate");
      state.ResumeTiming();
    }
  }
  close(fd);
  ResetLog();
  CountLine(state, shape);
}

// read + split + build + log entry: everything a record costs the program but the statement.
void BM_RecordPath(benchmark::State& state) {
  const Shape shape = static_cast<Shape>(state.range(0));
  BenchStorage& s = storage;
  ResolveShape(s, shape);
  rowfeed::InsertPlan plan;
  rowfeed::PrepareInsert(s.shape.csvColumnCount, s.columns, "BENCH", s.StatementBuffer, plan);
  if (rowfeed::CsvOpen(s.stream, FileName[shape]) != 0) state.SkipWithError("open");
  ResetLog();
  int length = 0;
  int statementLength = 0;
  int entries = 0;
  for (auto _ : state) {
    LineFromFile(s, shape, &length);
    if (s.LineBuffer[0] == '\n' || s.LineBuffer[0] == '\0') continue;
    rowfeed::SplitRecord(s);
    if (rowfeed::BuildInsert(s, plan, &statementLength) != 0) state.SkipWithError("build");
    if (rowfeed::AppendLogEntry(benchLog, ++entries, s.StatementBuffer, statementLength) != 0)
      state.SkipWithError("log");
    if (entries % LogEntriesBeforeReset == 0) {
      state.PauseTiming();
      ResetLog();
      state.ResumeTiming();
    }
  }
  rowfeed::CsvClose(s.stream);
  ResetLog();
  CountLine(state, shape);
}

// ---- for scale: the engine's share of one record ------------------------------------------

const char SqliteTable[] =
    "CREATE TABLE BENCH(C1 NUMBER(10) PRIMARY KEY, C2 VARCHAR2(40), C3 CHAR(3), "
    "C4 NUMBER(9,2), C5 DATE)";

// A fresh WAL database with the program's session settings; `exclusive` adds
// locking_mode=EXCLUSIVE (no shared-memory index, no lock calls per transaction).
sqlite3* OpenSqlite(bool exclusive) {
  unlink("micro.db");
  unlink("micro.db-wal");
  unlink("micro.db-shm");
  sqlite3* db = nullptr;
  sqlite3_open_v2("micro.db", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                  nullptr);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;",
               nullptr, nullptr, nullptr);
  if (exclusive) sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE;", nullptr, nullptr, nullptr);
  rowfeed::client::RegisterSqliteFunctions(db);
  sqlite3_exec(db, SqliteTable, nullptr, nullptr, nullptr);
  return db;
}

void CloseSqlite(sqlite3* db) {
  sqlite3_close_v2(db);
  unlink("micro.db");
  unlink("micro.db-wal");
  unlink("micro.db-shm");
}

// The short record's statement with the key `id`.
int ShortStatement(char* out, int size, int id) {
  return snprintf(out, static_cast<size_t>(size),
                  "insert into BENCH values(%d,'O''Brien Mary','B07',532187.44,"
                  "to_date('2003/11/25 14:07:59','YYYY/MM/DD HH24:MI:SS'))",
                  id);
}

void BM_SqlitePrepareFinalize(benchmark::State& state) {
  sqlite3* db = OpenSqlite(false);
  char sql[256];
  int id = 0;
  for (auto _ : state) {
    ShortStatement(sql, sizeof sql, ++id);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    sqlite3_finalize(statement);
  }
  CloseSqlite(db);
  state.SetItemsProcessed(state.iterations());
}

// One autocommit INSERT through the program's client layer, as the load runs it.
void SqliteExecute(benchmark::State& state, bool exclusive, bool inTransaction) {
  sqlite3* db = OpenSqlite(exclusive);
  sqlite3_close_v2(db);  // the file stays; the client layer opens it as the program does
  rowfeed::client::ODatabase database;
  if (database.Open("micro.db", "", "", 0) != 0) state.SkipWithError(database.GetErrorText());
  if (exclusive) database.ExecuteSQL("PRAGMA locking_mode=EXCLUSIVE");
  if (inTransaction) database.ExecuteSQL("BEGIN");
  char sql[256];
  int id = 0;
  for (auto _ : state) {
    ShortStatement(sql, sizeof sql, ++id);
    if (database.ExecuteSQL(sql) != 0) state.SkipWithError(database.GetErrorText());
  }
  if (inTransaction) database.ExecuteSQL("COMMIT");
  database.Close();
  unlink("micro.db");
  unlink("micro.db-wal");
  unlink("micro.db-shm");
  state.SetItemsProcessed(state.iterations());
}

void BM_SqliteExecuteAutocommit(benchmark::State& state) { SqliteExecute(state, false, false); }
void BM_SqliteExecuteAutocommitExclusive(benchmark::State& state) {
  SqliteExecute(state, true, false);
}
// Not the program's behaviour (one commit per statement); the engine's cost without commits.
void BM_SqliteExecuteOneTransaction(benchmark::State& state) { SqliteExecute(state, false, true); }

#define SHAPES ArgName("long")->Arg(Short)->Arg(Long)

BENCHMARK(BM_CsvReadLine)->SHAPES;
BENCHMARK(BM_SplitRecord)->SHAPES;
BENCHMARK(BM_PrepareInsert)->SHAPES;
BENCHMARK(BM_BuildInsert)->SHAPES;
BENCHMARK(BM_AppendLogEntry)->SHAPES;
BENCHMARK(BM_LogWriteKeptOpen)->SHAPES;
BENCHMARK(BM_RecordPath)->SHAPES;
BENCHMARK(BM_SqlitePrepareFinalize);
BENCHMARK(BM_SqliteExecuteAutocommit)->Iterations(20000);
BENCHMARK(BM_SqliteExecuteAutocommitExclusive)->Iterations(20000);
BENCHMARK(BM_SqliteExecuteOneTransaction)->Iterations(20000);

}  // namespace

int main(int argc, char** argv) {
  const char* base = getenv("TMPDIR");
  std::string folder = std::string(base && *base ? base : "/tmp") + "/rowfeed-micro.XXXXXX";
  if (mkdtemp(&folder[0]) == nullptr || chdir(folder.c_str()) != 0) {
    perror(folder.c_str());
    return 1;
  }
  WriteFile(FileName[Short], Short);
  WriteFile(FileName[Long], Long);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  unlink(FileName[Short]);
  unlink(FileName[Long]);
  ResetLog();
  if (chdir("/") != 0 || rmdir(folder.c_str()) != 0) perror(folder.c_str());
  return 0;
}
