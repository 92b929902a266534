#include "run/run.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "csv/csv_reader.h"
#include "db/client/client.h"
#include "db/column_resolution.h"
#include "load/load_loop.h"
#include "run/load_arguments.h"
#include "run/messages.h"
#include "run/run_storage.h"

namespace rowfeed {

namespace {

// 750 KB: static rather than on the stack; one run per process.
RunStorage storage;

void PrintUsage() {
  Say(Msg::Usage1);
  Say(Msg::Usage2);
  Say(Msg::Usage3);
  Say(Msg::Usage4);
  Say(Msg::Usage5);
  Say(Msg::Usage6);
  Say(Msg::Usage7);
}

// The statement log of an earlier run goes before anything else happens. unlink, not
// remove: a directory of that name is the user's, not a log.
void ResetStatementLog() {
  FILE* old = fopen(StatementLogName, "r");
  if (old == nullptr) return;
  fclose(old);
  unlink(StatementLogName);
}

void MapArguments(int argc, char** argv, LoadArguments& args) {
  args.userId = argv[1];
  args.password = argv[2];
  if (argc == 7) {
    args.mode = RunMode::ServiceGiven;
    args.serviceName = argv[3];
    args.tableName = argv[4];
    args.columnSpec = argv[5];
    args.csvFileName = argv[6];
  } else {
    args.mode = RunMode::ServiceOmitted;
    args.serviceName = "";
    args.tableName = argv[3];
    args.columnSpec = argv[4];
    args.csvFileName = argv[5];
  }
}

// The password, copied out of the argument vector so that it leaves the process list;
// wiped when the run ends.
class PasswordCopy {
 public:
  ~PasswordCopy() {
    if (!text_.empty()) explicit_bzero(&text_[0], text_.size());
  }
  const char* Take(char* argument) {
    text_ = argument;
    memset(argument, 0, text_.size());
    return text_.c_str();
  }

 private:
  std::string text_;
};

int OpenDatabase(client::OSession& session, client::ODatabase& database, const char* userId,
                 const char* password, const char* serviceName) {
  if (database.Open(serviceName, userId, password, 0) == 0) return 0;
  client::PrintErrorLine(database);
  client::CloseConnection(session, database);
  return -1;
}

}  // namespace

void ResetCounters(RunStorage& s) {
  s.lineCount = 0;
  s.csvColumnCount = 0;
  s.recordNumber = 0;
  s.progressStep = 0;
  s.blockCount = 0;
  s.allColumns = 0;
  s.nameCount = 0;
  s.rowCount = 0;
  s.fieldsFilled = 0;
}

void ZeroFillStorage(RunStorage& s) {
  memset(s.CsvNameBuffer, 0, sizeof s.CsvNameBuffer);
  // The storage is static and so zero from the start: emptying each slot is enough, and
  // leaves 700 KB of untouched pages out of the resident set.
  for (char* slot : s.FieldSlots) slot[0] = '\0';
  memset(s.fieldLength, 0, sizeof s.fieldLength);
  memset(s.StatementBuffer, 0, sizeof s.StatementBuffer);
  memset(s.QueryBuffer, 0, sizeof s.QueryBuffer);
  memset(s.ColumnNameList, 0, sizeof s.ColumnNameList);
  memset(s.ColumnTypeTable, 0, sizeof s.ColumnTypeTable);
  memset(s.LineBuffer, 0, sizeof s.LineBuffer);
}

int RunRowfeed(int argc, char** argv) {
  client::ODatabase database;
  client::OSession session;
  client::ODynaset dynaset;
  client::OValue value;
  RunStorage& s = storage;
  ResetCounters(s);

  if (argc == 1) {
    PrintUsage();
    return -1;
  }

  ResetStatementLog();
  ZeroFillStorage(s);

  if (argc < 6) {
    Say(Msg::TooFewArguments);
    return -1;
  }
  if (argc > 7) {
    Say(Msg::TooManyArguments);
    return -1;
  }
  LoadArguments args;
  MapArguments(argc, argv, args);
  PasswordCopy password;
  args.password = password.Take(argv[2]);

  if (RunPreScan(s, args.csvFileName) != 0) return -1;

  client::OStartup(1);
  if (session.Open() != 0) {
    client::PrintErrorLine(database);
    client::OShutdown();
    return -1;
  }
  if (OpenDatabase(session, database, args.userId, args.password, args.serviceName) != 0)
    return -1;

  if (ResolveColumns(s, args.tableName, args.columnSpec, session, database, dynaset, value) != 0)
    return -1;
  if (LoadFile(s, args.tableName, session, database, dynaset) != 0) return -1;

  return client::CloseConnection(session, database) == 0 ? 0 : -1;
}

}  // namespace rowfeed
