// The run sequence: the only place that decides how a run ends.
#include "app/run.h"

#include "app/arguments.h"
#include "base/ending.h"
#include "base/messages.h"
#include "base/run_storage.h"
#include "csv/csv_reader.h"
#include "csv/csv_stream.h"
#include "db/client/client.h"
#include "db/column_resolution.h"
#include "db/session.h"
#include "load/load_loop.h"
#include "load/statement_log.h"

namespace rowfeed {

namespace {

// 750 KB and a 64 KB read buffer: static rather than on the stack; one run per process.
RunStorage storage;
CsvStream csvStream;

// The library objects of the run: created in this order at its start, released in the
// reverse order on every way out.
struct LibraryObjects {
  client::ODatabase database;
  client::OSession session;
  client::ODynaset dynaset;
  client::OValue value;
};

void PrintUsage() {
  Say(Msg::Usage1);
  Say(Msg::Usage2);
  Say(Msg::Usage3);
  Say(Msg::Usage4);
  Say(Msg::Usage5);
  Say(Msg::Usage6);
  Say(Msg::Usage7);
}

void PrintOptions() {
  Say(Msg::HelpOptionsHeader);
  Say(Msg::HelpOptionHelp);
  Say(Msg::HelpOptionVersion);
  Say(Msg::HelpOptionCommitEvery);
  Say(Msg::HelpOptionEnd);
}

// The ending a phase asked for: the error line and the close it names. Always -1.
int EndAfter(Ending ending, LibraryObjects& o) {
  switch (ending) {
    case Ending::Continue:
    case Ending::Stop:
      break;
    case Ending::ErrorLine:
      PrintErrorLine(o.database);
      break;
    case Ending::CloseAll:
      CloseAll(o.session, o.dynaset, o.database);
      break;
    case Ending::ErrorLineCloseAll:
      PrintErrorLine(o.database);
      CloseAll(o.session, o.dynaset, o.database);
      break;
  }
  return -1;
}

}  // namespace

int RunRowfeed(int argc, char** argv) {
  LibraryObjects o;
  RunStorage& s = storage;
  ResetCounters(s);

  // Options are settled before anything is touched: a mistyped one never removes the log.
  Options options;
  int first = 1;
  switch (ParseCommandLine(argc, argv, options, &first)) {
    case CommandLine::Refused:
      return -1;
    case CommandLine::Help:
      PrintUsage();
      PrintOptions();
      return 0;
    case CommandLine::Version:
      Say(Msg::VersionLine);
      return 0;
    case CommandLine::Load:
      break;
  }
  // The positional arguments are read as the classic form reads its argument vector: the
  // element before the first of them stands where the program name stood.
  const int count = argc - first + 1;
  char** positional = argv + first - 1;

  if (count == 1) {
    PrintUsage();
    return -1;
  }

  switch (ResetStatementLog()) {
    case LogReset::Done:
      break;
    case LogReset::IsFolder:
      Say(Msg::LogNameIsFolder);
      return -1;
    case LogReset::NotRemoved:
      Say(Msg::LogNotRemoved);
      return -1;
  }
  ZeroFillStorage(s);

  if (count < 6) {
    Say(Msg::TooFewArguments);
    return -1;
  }
  if (count > 7) {
    Say(Msg::TooManyArguments);
    return -1;
  }
  LoadArguments args;
  MapArguments(count, positional, args);
  PasswordCopy password;
  args.password = password.Take(positional[2]);

  Ending ending = RunPreScan(s, csvStream, args.csvFileName);
  if (ending != Ending::Continue) return EndAfter(ending, o);

  client::OStartup(1);
  if (o.session.Open() != 0) {
    PrintErrorLine(o.database);
    client::OShutdown();
    return -1;
  }
  if (o.database.Open(args.serviceName, args.userId, args.password, 0) != 0) {
    PrintErrorLine(o.database);
    CloseConnection(o.session, o.database);
    return -1;
  }

  ending = ResolveColumns(s, args.tableName, args.columnSpec, o.database, o.dynaset, o.value);
  if (ending != Ending::Continue) return EndAfter(ending, o);

  ending = LoadFile(s, csvStream, args.tableName, o.database, options.commitEvery);
  if (ending != Ending::Continue) return EndAfter(ending, o);

  return CloseConnection(o.session, o.database) == 0 ? 0 : -1;
}

}  // namespace rowfeed
