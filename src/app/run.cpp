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
#include "base/run_storage.h"
#include "csv/pre_scan.h"
#include "csv/record_reader.h"
#include "db/client/client.h"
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

// 750 KB and a 64 KB read buffer: static rather than on the stack; one run per process.
RunStorage storage;
RecordReader reader;
RunFiles files;
// The batches' statements and the check's records in flight: megabytes, of which a run touches
// only what it uses.
PolicyAreas policyAreas;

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
  SAY(HelpOptionEnd);
  SAY(HelpPassword);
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
    case Ending::Interrupted:
      EndProgressLine(storage);
      PrintInterruptReport(storage, reader, files.rejects.count);
      CloseAll(o.session, o.dynaset, o.database);
      break;
    case Ending::StopReport:
      EndProgressLine(storage);
      PrintStopReport(storage, reader, files.rejects.count);
      CloseAll(o.session, o.dynaset, o.database);
      break;
    case Ending::ErrorLineStopReport:
      EndProgressLine(storage);
      PrintErrorLine(o.database);
      PrintStopReport(storage, reader, files.rejects.count);
      CloseAll(o.session, o.dynaset, o.database);
      break;
    case Ending::ErrorLineDoubtReport:
      EndProgressLine(storage);
      PrintErrorLine(o.database);
      PrintDoubtReport(storage, reader, files.rejects.count);
      CloseAll(o.session, o.dynaset, o.database);
      break;
  }
  // The entries written so far are the record of the failed run; nothing more comes.
  CloseRunFile(files.log.file);
  CloseRejectFiles(files.rejects);
  return -1;
}

// Removes the file of the previous run. 0, or -1 with the refusal printed.
int ResetOwnFile(const RunFile& f) {
  const FileReset reset = ResetRunFile(f);
  if (reset == FileReset::Done) return 0;
  const bool folder = reset == FileReset::IsFolder;
  if (&f == &files.log.file) {
    if (folder) SAY(LogNameIsFolder);
    else SAY(LogNotRemoved);
  } else if (folder) {
    SAY(RejectNameIsFolder, f.name);
  } else {
    SAY(RejectNotRemoved, f.name);
  }
  return -1;
}

// A stop requested before the load: the same message as in the load, no rows, and the close
// that the phase reached is due. Always -1.
int EndInterrupted(Ending close, LibraryObjects& o) {
  SAY(Interrupted, 0LL);
  return EndAfter(close, o);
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
      SAY(VersionLine);
      return 0;
    case CommandLine::Load:
      break;
  }
  if (options.encoding != nullptr) {
    Encoding encoding;
    if (!ParseEncodingName(options.encoding, &encoding)) {
      SAY(UnknownEncoding, options.encoding);
      return -1;
    }
    SetFileEncoding(encoding);
  }
  // The positional arguments are read as the classic form reads its argument vector: the
  // element before the first of them stands where the program name stood.
  const int count = argc - first + 1;
  char** positional = argv + first - 1;

  if (count == 1) {
    PrintUsage();
    return -1;
  }

  // Said once the arguments are known to be a load; the console output stays as it is.
  if (PasswordWasInArguments() && isatty(STDERR_FILENO)) WARN(PasswordVisibleWarning);

  // The log belongs to the run that holds the folder: a second one leaves it alone.
  int holder = 0;
  switch (LockWorkingFolder(&holder)) {
    case FolderLock::Held:
    case FolderLock::Unavailable:
      break;
    case FolderLock::InUse:
      SAY(FolderInUse, holder);
      return -1;
    case FolderLock::InUseByOther:
      SAY(FolderInUseByOther);
      return -1;
    case FolderLock::NotOwnFile:
      SAY(FolderLockNotOwn);
      return -1;
  }
  // A check writes no log, so the previous run's stays as it is; nor reject files unless it
  // may reject.
  if (!options.check && ResetOwnFile(files.log.file) != 0) return -1;
  if ((!options.check || options.maxErrors > 0) &&
      (ResetOwnFile(files.rejects.bad) != 0 || ResetOwnFile(files.rejects.err) != 0))
    return -1;
  ZeroFillStorage(s);

  if (count < 6) {
    SAY(TooFewArguments);
    return -1;
  }
  if (count > 7) {
    SAY(TooManyArguments);
    return -1;
  }
  LoadArguments args;
  MapArguments(count, positional, args);
  bool passwordTooLong = false;
  if (SecretTooLong(&passwordTooLong)) {
    if (passwordTooLong) SAY(PasswordTooLong);
    else SAY(ServiceNameTooLong);
    return -1;
  }
  if (const char* taken = TakenPassword()) args.password = taken;
  if (const char* taken = TakenServiceName()) args.serviceName = taken;
  if (strcmp(args.password, "-") == 0) {
    switch (ReadPassword(&args.password)) {
      case PasswordRead::Ok:
        break;
      case PasswordRead::TooLong:
        SAY(PasswordTooLong);
        return -1;
      case PasswordRead::Failed:
        SAY(PasswordReadFailed);
        return -1;
      case PasswordRead::Interrupted:
        return EndInterrupted(Ending::Stop, o);
    }
  }

  ReaderSettings readerSettings;
  readerSettings.skipRecords = options.skip;
  readerSettings.csvQuoting = options.csv;
  readerSettings.encodingGiven = options.encoding != nullptr;
  StartReader(reader, readerSettings);
  Ending ending = RunPreScan(reader, args.csvFileName);
  if (ending != Ending::Continue) return EndAfter(ending, o);
  if (StopRequested()) return EndInterrupted(Ending::Stop, o);
  const char* tableName = nullptr;
  const char* columnSpec = nullptr;
  ending = ConvertTypedNames(s, args.tableName, args.columnSpec, &tableName, &columnSpec);
  if (ending != Ending::Continue) return EndAfter(ending, o);

  client::OStartup(1);
  if (o.session.Open() != 0) {
    PrintErrorLine(o.database);
    client::OShutdown();
    return -1;
  }
  const int logon = o.database.Open(args.serviceName, args.userId, args.password, 0);
  WipeSecrets();
  if (logon != 0) {
    PrintErrorLine(o.database);
    CloseConnection(o.session, o.database);
    return -1;
  }
  if (StopRequested()) return EndInterrupted(Ending::CloseAll, o);

  ending = ResolveColumns(s, reader.shape.csvColumnCount, tableName, columnSpec, o.database,
                          o.dynaset, o.value);
  if (ending != Ending::Continue) return EndAfter(ending, o);
  if (StopRequested()) return EndInterrupted(Ending::CloseAll, o);

  // The table as the INSERTs name it (quoted where a plain name would not reach it).
  if (s.TableInsertName[0] != '\0') tableName = s.TableInsertName;
  DriveSettings settings;
  settings.commitEvery = options.commitEvery;
  settings.maxErrors = options.maxErrors;
  settings.check = options.check;
  ending = DriveRecords(s, reader, tableName, o.database, settings, files, policyAreas);
  if (ending != Ending::Continue) return EndAfter(ending, o);

  if (CloseConnection(o.session, o.database) != 0) return -1;
  // The whole file is loaded: the log and the reject files must be whole too.
  if (CloseRunFile(files.log.file) != 0) {
    SAY(LogWriteFailed);
    return -1;
  }
  if (CloseRejectFiles(files.rejects) != 0) return -1;
  // A load that left records out ends apart from a clean one, and from a stop.
  return files.rejects.count > 0 ? ExitWithRejects : 0;
}

}  // namespace rowfeed
