// The run sequence: the only place that decides how a run ends.
#include "app/run.h"

#include <string.h>
#include <unistd.h>

#include "app/arguments.h"
#include "app/secrets.h"
#include "app/start_up.h"
#include "base/encoding.h"
#include "base/ending.h"
#include "base/interrupt.h"
#include "base/messages.h"
#include "csv/pre_scan.h"
#include "csv/record_reader.h"
#include "db/client/client.h"
#include "db/column_plan.h"
#include "db/column_resolution.h"
#include "db/session.h"
#include "db/typed_names.h"
#include "load/check.h"
#include "load/record_driver.h"
#include "load/rejects.h"
#include "load/run_file.h"
#include "load/statement_log.h"
#include "load/stop_report.h"

namespace rowfeed {

namespace {

// The library objects of the run: created in this order at its start, released in the
// reverse order on every way out.
struct LibraryObjects {
  client::ODatabase database;
  client::OSession session;
  client::ODynaset dynaset;
  client::OValue value;
};

// The exit status of a run that completed with rejected records.
constexpr int ExitWithRejects = 2;

void PrintUsage() {
  SAY(Usage1);
  SAY(Usage2);
  SAY(Usage3);
  SAY(Usage4);
  SAY(Usage5);
  SAY(Usage6);
  SAY(Usage7);
}

void PrintOptions() {
  SAY(HelpOptionsHeader);
  SAY(HelpOptionHelp);
  SAY(HelpOptionVersion);
  SAY(HelpOptionEncoding);
  SAY(HelpOptionCommitEvery);
  SAY(HelpOptionSkip);
  SAY(HelpOptionCheck);
  SAY(HelpOptionMaxErrors);
  SAY(HelpOptionCsv);
  SAY(HelpOptionHeader);
  SAY(HelpOptionDelimiter);
  SAY(HelpOptionDateFormat);
  SAY(HelpOptionEnd);
  SAY(HelpPassword);
}

// The ending a phase asked for: the error line, the report and the close it names; then the
// files the run wrote are closed as they are. Always -1.
int EndAfter(Ending ending, LibraryObjects& o, RunState& run) {
  const RecordReader& reader = run.reader;
  const long long skipped = reader.settings.skipRecords;
  // A phase's own message before a stop's report came after the blocks and ended their line.
  if (!ending.errorLine &&
      (ending.report == Ending::Report::Stop || ending.report == Ending::Report::Doubt)) {
    run.outcome.progress.open = false;
  }
  if (ending.report != Ending::Report::None) EndProgressLine(run.outcome);
  if (ending.errorLine) PrintErrorLine(o.database);
  switch (ending.report) {
    case Ending::Report::None:
      break;
    case Ending::Report::Stop:
      PrintStopReport(run.outcome, skipped, run.files.rejects);
      break;
    case Ending::Report::Doubt:
      PrintDoubtReport(run.outcome, skipped, run.files.rejects);
      break;
    case Ending::Report::Interrupt:
      PrintInterruptReport(run.outcome, skipped, reader.recordNumber, run.files.rejects);
      break;
  }
  if (ending.closeAll) CloseAll(o.session, o.dynaset, o.database);
  // The entries written so far are the record of the failed run; nothing more comes.
  CloseRunFile(run.files.log.file);
  CloseRejectFiles(run.files.rejects);
  return -1;
}

// Removes the log of the previous run. 0, or -1 with the refusal printed.
int ResetLog(const RunFile& f) {
  const FileReset reset = ResetRunFile(f);
  if (reset == FileReset::Done) return 0;
  if (reset == FileReset::IsFolder) SAY(LogNameIsFolder);
  else SAY(LogNotRemoved);
  return -1;
}

// A stop requested before the load: the same message as in the load, no rows, and the close
// that the phase reached is due. Always -1.
int EndInterrupted(Ending close, LibraryObjects& o, RunState& run) {
  SAY(Interrupted, 0LL);
  return EndAfter(close, o, run);
}

// How the command line reads: a load to run (`first` its first positional argument), or the
// status to end with.
struct Parsed {
  bool load;
  int status;
};

// Options are settled before anything is touched: a mistyped one never removes the log.
Parsed ParseOptions(int argc, char** argv, Options& options, int* first) {
  switch (ParseCommandLine(argc, argv, options, first)) {
    case CommandLine::Refused:
      return {false, -1};
    case CommandLine::Help:
      PrintUsage();
      PrintOptions();
      return {false, 0};
    case CommandLine::Version:
      SAY(VersionLine);
      return {false, 0};
    case CommandLine::Load:
      break;
  }
  if (options.encoding != nullptr) {
    Encoding encoding;
    if (!ParseEncodingName(options.encoding, &encoding)) {
      SAY(UnknownEncoding, options.encoding);
      return {false, -1};
    }
    SetFileEncoding(encoding);
  }
  return {true, 0};
}

// The log belongs to the run that holds the folder: a second one leaves it alone. 0, or -1
// with the refusal printed.
int HoldFolder() {
  int holder = 0;
  switch (LockWorkingFolder(&holder)) {
    case FolderLock::Held:
    case FolderLock::Unavailable:
      return 0;
    case FolderLock::InUse:
      SAY(FolderInUse, holder);
      break;
    case FolderLock::InUseByOther:
      SAY(FolderInUseByOther);
      break;
    case FolderLock::NotOwnFile:
      SAY(FolderLockNotOwn);
      break;
  }
  return -1;
}

// A check writes no log, so the previous run's stays as it is; nor reject files unless it may
// reject. The previous reject files are set aside, never removed while they hold a record;
// *csvName follows the file it names when that is one of them. 0, or -1 with the refusal
// printed.
int ResetRunFiles(const Options& options, RunFiles& files, const char** csvName) {
  if (!options.check && ResetLog(files.log.file) != 0) return -1;
  if (options.check && options.maxErrors == 0) return 0;
  return SetAsidePreviousRejects(files.rejects, csvName, options.maxErrors > 0);
}

// The command that loads the fixed reject file: the run's own as argv holds it (the secrets
// cut out), read as this file was read. A check keeps nothing, so its rejects alone would load
// without the rest of the file: it shows none.
void ComposeReload(const Options& options, char* program, int count, char** positional,
                   ReloadCommand& c) {
  if (options.check) return;
  c.program = program;
  c.encoding = EncodingName(FileEncoding());
  c.csv = options.csv;
  c.header = options.header;
  c.delimiter = options.delimiter;
  c.dateFormat = options.dateFormat;
  c.maxErrors = options.maxErrors;
  c.userId = positional[1];
  // Start-up leaves an empty argument where it cut a password out.
  c.passwordEmpty =
      positional[2][0] == '\0' && TakenPassword() == nullptr && TakenServiceName() == nullptr;
  c.serviceName = count == 7 ? positional[3] : nullptr;
  c.tableName = positional[count - 3];
  c.columnSpec = positional[count - 2];
}

// The positional arguments, their count checked, the secrets put in place and a password of
// "-" read. Continue, Stop with the refusal printed (or nothing printed but a stop request).
Ending TakeArguments(int count, char** positional, LoadArguments& args) {
  if (count < 6) {
    SAY(TooFewArguments);
    return Ending::Stop;
  }
  if (count > 7) {
    SAY(TooManyArguments);
    return Ending::Stop;
  }
  MapArguments(count, positional, args);
  bool passwordTooLong = false;
  if (SecretTooLong(&passwordTooLong)) {
    if (passwordTooLong) SAY(PasswordTooLong);
    else SAY(ServiceNameTooLong);
    return Ending::Stop;
  }
  if (ServiceNameUnclear()) {
    SAY(ServiceNamePasswordUnclear);
    return Ending::Stop;
  }
  if (const char* taken = TakenPassword()) args.password = taken;
  if (const char* taken = TakenServiceName()) args.serviceName = taken;
  if (strcmp(args.password, "-") != 0) return Ending::Continue;
  switch (ReadPassword(&args.password)) {
    case PasswordRead::Ok:
      return Ending::Continue;
    case PasswordRead::TooLong:
      SAY(PasswordTooLong);
      break;
    case PasswordRead::Failed:
      SAY(PasswordReadFailed);
      break;
    case PasswordRead::Interrupted:
      return Ending::Interrupted;
  }
  return Ending::Stop;
}

// Session and logon. 0: logged on; -1: the error line printed and what was opened closed.
int LogOn(LibraryObjects& o, const LoadArguments& args) {
  client::OStartup(1);
  if (o.session.Open() != 0) {
    PrintErrorLine(o.database);
    client::OShutdown();
    return -1;
  }
  const int logon = o.database.Open(args.serviceName, args.userId, args.password, 0);
  WipeSecrets();
  if (logon == 0) return 0;
  PrintErrorLine(o.database);
  CloseConnection(o.session, o.database);
  return -1;
}

// The load itself, once the file and the names are read: logon, the columns, the records, the
// close. The run's status.
int Load(const Options& options, const LoadArguments& args, const char* tableName,
         const char* columnSpec, LibraryObjects& o, RunState& run) {
  if (LogOn(o, args) != 0) return -1;
  if (StopRequested()) return EndInterrupted(Ending::CloseAll, o, run);

  // The header's fields are in the reader's slots until the load reads its first record.
  const RecordReader& reader = run.reader;
  const FileHeader header{reader.FieldSlots, reader.fieldLength, reader.shape.headerFields,
                          reader.shape.headerLine};
  Ending ending =
      ResolveColumns(run.columnPlan, reader.shape.csvColumnCount, tableName, columnSpec, o.database,
                     o.dynaset, o.value, reader.shape.headerLine > 0 ? &header : nullptr);
  if (ending != Ending::Continue) return EndAfter(ending, o, run);
  if (StopRequested()) return EndInterrupted(Ending::CloseAll, o, run);

  // The table as the INSERTs name it (quoted where a plain name would not reach it).
  if (run.columnPlan.TableInsertName[0] != '\0') tableName = run.columnPlan.TableInsertName;
  DriveSettings settings;
  settings.commitEvery = options.commitEvery;
  settings.maxErrors = options.maxErrors;
  settings.check = options.check;
  settings.dateMask = options.dateFormat;
  ending = DriveRecords(run.reader, run.StatementBuffer, run.columnPlan, tableName, o.database,
                        settings, run.files, run.policyAreas, run.outcome);
  if (ending != Ending::Continue) return EndAfter(ending, o, run);

  if (CloseConnection(o.session, o.database) != 0) return -1;
  // The whole file is loaded: the log and the reject files must be whole too.
  if (CloseRunFile(run.files.log.file) != 0) {
    SAY(LogWriteFailed);
    return -1;
  }
  if (CloseRejectFiles(run.files.rejects) != 0) return -1;
  // A load that left records out ends apart from a clean one, and from a stop.
  return run.files.rejects.count > 0 ? ExitWithRejects : 0;
}

}  // namespace

int RunRowfeed(int argc, char** argv, RunState& run) {
  Options options;
  int first = 1;
  const Parsed parsed = ParseOptions(argc, argv, options, &first);
  if (!parsed.load) return parsed.status;
  // The positional arguments are read as the classic form reads its argument vector: the
  // element before the first of them stands where the program name stood.
  const int count = argc - first + 1;
  char** positional = argv + first - 1;
  if (count == 1) {
    PrintUsage();
    return -1;
  }

  // Said once the arguments are known to be a load, on standard error whatever it is (a log
  // of a job is where the warning is needed most); the console output stays as it is.
  if (PasswordWasInArguments()) WARN(PasswordVisibleWarning);
  const char* csvName = count == 6 || count == 7 ? positional[count - 1] : nullptr;
  if (HoldFolder() != 0 || ResetRunFiles(options, run.files, &csvName) != 0) return -1;
  memset(run.StatementBuffer, 0, sizeof run.StatementBuffer);
  ClearColumnPlan(run.columnPlan);

  LibraryObjects o;
  LoadArguments args;
  const Ending taken = TakeArguments(count, positional, args);
  if (taken == Ending::Interrupted) return EndInterrupted(Ending::Stop, o, run);
  if (taken != Ending::Continue) return -1;
  args.csvFileName = csvName;

  ReaderSettings readerSettings;
  readerSettings.skipRecords = options.skip;
  readerSettings.csvQuoting = options.csv;
  readerSettings.encodingGiven = options.encoding != nullptr;
  readerSettings.header = options.header;
  readerSettings.delimiter = options.delimiter;
  StartReader(run.reader, readerSettings);
  Ending ending = RunPreScan(run.reader, args.csvFileName);
  if (ending != Ending::Continue) return EndAfter(ending, o, run);
  if (StopRequested()) return EndInterrupted(Ending::Stop, o, run);
  ComposeReload(options, argv[0], count, positional, run.files.rejects.reload);
  run.files.rejects.headerStart = run.reader.shape.headerStart;
  run.files.rejects.headerLength = run.reader.shape.headerLength;
  const char* tableName = nullptr;
  const char* columnSpec = nullptr;
  ending =
      ConvertTypedNames(run.typedNames, args.tableName, args.columnSpec, &tableName, &columnSpec);
  if (ending != Ending::Continue) return EndAfter(ending, o, run);
  return Load(options, args, tableName, columnSpec, o, run);
}

}  // namespace rowfeed
