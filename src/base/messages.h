// The catalogue of every console text, in the two console encodings, and the console writer.
// The only place that writes to standard output.
#pragma once

namespace rowfeed {

enum class Msg {
  Usage1,
  Usage2,
  Usage3,
  Usage4,
  Usage5,
  Usage6,
  Usage7,
  // ---- options
  VersionLine,
  HelpOptionsHeader,
  HelpOptionHelp,
  HelpOptionVersion,
  HelpOptionEncoding,
  HelpOptionCommitEvery,
  HelpOptionSkip,
  HelpOptionCheck,
  HelpOptionMaxErrors,
  HelpOptionEnd,
  UnknownOption,
  OptionNeedsValue,
  OptionTakesNoValue,
  OptionBadValue,
  // ---- argument count, pre-scan
  TooFewArguments,
  TooManyArguments,
  CsvNameInvalid,
  CsvLineTooLong,
  CsvTooManyFields,
  CsvReadFailed,
  ErrorLine,
  QueryEcho,
  TooManyColumnNames,
  ColumnNameTooLong,
  QueryTooLong,
  DictionaryTooManyRows,
  DictionaryTextTooLong,
  ColumnNotFound,
  TableNameNotPlain,
  ColumnNameNotPlain,
  ColumnMismatch,
  CsvColumnCount,
  SpecifiedColumnCount,
  ProgressHeader,
  ProgressBlock,
  ProgressFull,
  SummaryAfterBlocks,
  Summary,
  StatementTooLong,
  LogWriteFailed,
  // ---- the file's encoding
  UnknownEncoding,
  CsvInvalidText,
  CsvNulByte,
  CsvUtf8BomRefused,
  CsvWideBom,
  NameNotConvertible,
  // ---- the password and the statement log
  HelpPassword,
  PasswordPrompt,
  PasswordTooLong,
  PasswordReadFailed,
  ServiceNameTooLong,
  DuplicateColumnName,
  LogNameIsFolder,
  LogNotRemoved,
  // ---- interruptions, locks and files
  Interrupted,
  FolderInUse,
  CsvNotRegularFile,
  // ---- skip, check, commit intervals and the stop report
  ProgressLineEnd,
  StopReport,
  InterruptReport,
  SkipBeyondEnd,
  CheckFailure,
  CheckStatementTooLong,
  CheckMoreFailures,
  CheckAllLoadable,
  CheckSummary,
  // ---- rejected records
  RejectSummary,
  RejectWriteFailed,
  RejectNameIsFolder,
  RejectNotRemoved,
  StatementTooLongReason,
  CheckOverLimit,
  Count
};

// Chooses the console encoding from the locale: CP932 under a Shift_JIS locale, else UTF-8.
void SelectConsoleEncoding();
bool ConsoleIsShiftJis();
void SetConsoleShiftJis(bool shiftJis);  // for tests

const char* MessageText(Msg id);
const char* MessageText(Msg id, bool shiftJis);

// Writes a catalogue text through printf-style formatting to standard output.
void Say(Msg id, ...);
// Say, then flush: for output that must be on the console before slow work goes on.
void SayNow(Msg id, ...);

}  // namespace rowfeed
