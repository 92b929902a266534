// The catalogue of every console text and the console writer: the only place that writes to
// standard output (and, for a warning, to standard error). The texts are written here once, in
// UTF-8; their CP932 form for a Shift_JIS console is made from them at start-up.
//
// To add a message: add a line  X(Name, "text in UTF-8 with printf directives")  to its group
// below, and print it with  SAY(Name, args...)  (SAY_NOW to flush at once). The compiler checks
// the arguments against the text's directives. Spell a limit as ROWFEED_TEXT(ROWFEED_MAX_...)
// from base/limits.h and the version as ROWFEED_VERSION, never as digits. Every text must have a
// CP932 form (the unit test Messages.EveryTextConverts says which one has none).
#pragma once

#include "base/limits.h"

#ifndef ROWFEED_VERSION
#error "ROWFEED_VERSION comes from the build (the project's version)"
#endif

#define ROWFEED_TEXT_DIGITS(x) #x
#define ROWFEED_TEXT(x) ROWFEED_TEXT_DIGITS(x)

// clang-format off
#define ROWFEED_MESSAGES(X) \
  X(Usage1, "\nROWFEED Version " ROWFEED_VERSION "\n") \
  X(Usage2, "コマンド：\n") \
  X(Usage3, "使用例：ROWFEED id Pass サービス名(省略可) 表名 列名 CSVファイル名\n") \
  X(Usage4, "\n") \
  X(Usage5, "注意：列名のところは、すべての列をINSERTする場合は「all」を記述し、\n") \
  X(Usage6, "個別に指定する場合は、\"列A,列B ・・・\"という風に列と列をカンマで区切って\n") \
  X(Usage7, "記述する。その際、\"で囲むこと！\n") \
  /* ---- options */ \
  X(VersionLine, "ROWFEED Version " ROWFEED_VERSION "\n") \
  X(HelpOptionsHeader, "\nオプション（使用例の前に指定する）：\n") \
  X(HelpOptionHelp, "  --help            この説明を表示する\n") \
  X(HelpOptionVersion, "  --version         版数を表示する\n") \
  X(HelpOptionEncoding, "  --encoding=名前   CSVファイルの文字コード（UTF-8、CP932、EUC-JP。省略時はファイルから判別）\n") \
  X(HelpOptionCommitEvery, "  --commit-every=N  N件ごとにコミットする（既定は1件ごと）\n") \
  X(HelpOptionSkip, "  --skip=N          先頭のN件を読み飛ばす（見出し行や、停止後の再開に）\n") \
  X(HelpOptionCheck, "  --check           登録はせずに、全件が登録できるかを確かめる\n") \
  X(HelpOptionMaxErrors, "  --max-errors=N    登録できないレコードをN件までrowfeed.badに書き出して続ける\n") \
  X(HelpOptionEnd, "  --                オプションの終わり（以降は利用者IDから順に読む）\n") \
  X(UnknownOption, "不明なオプションです：%s\n") \
  X(OptionNeedsValue, "オプション%sには値が必要です。\n") \
  X(OptionTakesNoValue, "オプション%sに値は指定できません。\n") \
  X(OptionBadValue, "オプション%sの値が正しくありません：%s\n") \
  /* ---- argument count, pre-scan */ \
  X(TooFewArguments, "引数が足りません。(aki_no = 1)\n") \
  X(TooManyArguments, "引数が多すぎます。(aki_no = 1)\n") \
  X(CsvNameInvalid, "CSVファイル名称に不正があります！\n") \
  X(CsvLineTooLong, "CSVファイルの%lld行目が長すぎます。(最大" ROWFEED_TEXT(ROWFEED_MAX_LINE_BYTES) "バイト)\n") \
  X(CsvTooManyFields, "CSVファイルの列数が多すぎます。(最大" ROWFEED_TEXT(ROWFEED_MAX_COLUMNS) "列)\n") \
  X(CsvReadFailed, "CSVファイルの読み込みに失敗しました。\n") \
  X(ErrorLine, "%s\n") \
  X(QueryEcho, "%s\n\n") \
  X(TooManyColumnNames, "指定した列名が多すぎます。(最大" ROWFEED_TEXT(ROWFEED_MAX_COLUMNS) "個)\n") \
  X(ColumnNameTooLong, "列名が長すぎます。(最大" ROWFEED_TEXT(ROWFEED_MAX_COLUMN_NAME_BYTES) "バイト)：%.*s\n") \
  X(QueryTooLong, "問い合わせ文が長すぎます。(最大" ROWFEED_TEXT(ROWFEED_MAX_QUERY_BYTES) "バイト)\n") \
  X(DictionaryTooManyRows, "表の列数が多すぎます。(最大" ROWFEED_TEXT(ROWFEED_MAX_COLUMNS) "列)\n") \
  X(DictionaryTextTooLong, "列名またはデータ型名が長すぎます。(最大" ROWFEED_TEXT(ROWFEED_MAX_DICTIONARY_TEXT_BYTES) "バイト)：%s\n") \
  X(ColumnNotFound, "指定した列が表にありません：%s\n") \
  X(TableNameNotPlain, "表名に使えない文字があります：%s\n") \
  X(ColumnNameNotPlain, "列名に使えない文字があります：%s\n") \
  X(NameMatchesTwo, "%sに当てはまる名前が二つあります：%s、%s。\"で囲んで、正確な名前で指定してください。\n") \
  X(ColumnMismatch, "CSVファイルの列数と指定した列数が一致しません。\n") \
  X(CsvColumnCount, "CSVファイルの列数＝%d\n") \
  X(SpecifiedColumnCount, "指定した列数　　 ＝%d\n") \
  X(ProgressHeader, "0％　　　　　　100％\n") \
  X(ProgressBlock, "■") \
  X(ProgressFull, "■■■■■■■■■■\n") \
  X(SummaryAfterBlocks, "\n%lld件のInsertが成功しました！\n") \
  X(Summary, "%lld件のInsertが成功しました！\n") \
  X(StatementTooLong, "%lld件目のINSERT文が長すぎます。(最大" ROWFEED_TEXT(ROWFEED_MAX_STATEMENT_BYTES) "バイト)\n") \
  X(LogWriteFailed, "LOGファイル出力に失敗しました。\n") \
  /* ---- the file's encoding */ \
  X(UnknownEncoding, "不明な文字コードです：%s(UTF-8、CP932、EUC-JPのいずれかを指定してください)\n") \
  X(CsvInvalidText, "CSVファイルの%lld行目の%dバイト目が%sの文字として正しくありません。(16進：%s)\n") \
  X(CsvNulByte, "CSVファイルの%lld行目の%dバイト目にNUL文字があります。(16進：00)\n") \
  X(CsvUtf8BomRefused, "CSVファイルの先頭にUTF-8のBOMがあります。UTF-8のファイルであれば--encoding=UTF-8を指定してください。\n") \
  X(CsvWideBom, "CSVファイルの先頭にUTF-16またはUTF-32のBOMがあります。UTF-8などに変換してから指定してください。\n") \
  X(NameNotConvertible, "表名または列名を%sに変換できません：%s\n") \
  /* ---- the password and the statement log */ \
  X(HelpPassword, "  パスワードに - を指定すると、端末からエコーなしで読み込む（端末でなければ標準入力の1行目）\n" \
    "  引数のパスワードは起動中に他の利用者から見えるため、- か ~/.pgpass を推奨する\n") \
  X(PasswordPrompt, "パスワード：") \
  X(PasswordTooLong, "パスワードが長すぎます。(最大" ROWFEED_TEXT(ROWFEED_MAX_PASSWORD_BYTES) "バイト)\n") \
  X(PasswordReadFailed, "パスワードを読み込めませんでした。\n") \
  X(ServiceNameTooLong, "サービス名が長すぎます。(最大" ROWFEED_TEXT(ROWFEED_MAX_SERVICE_NAME_BYTES) "バイト)\n") \
  /* the client layer's error text when libpq cannot parse the service name (no line feed) */ \
  X(ServiceNameUnparsable, "サービス名を解析できません。（サービス名の形式：postgresql://… またはキーワード=値）") \
  X(DuplicateColumnName, "列名が重複しています：%s\n") \
  X(LogNameIsFolder, "rowfeed.logはフォルダです。LOGファイルを作成できません。\n") \
  X(LogNotRemoved, "前回のLOGファイル(rowfeed.log)を削除できません。\n") \
  X(PasswordVisibleWarning, "警告：引数に指定したパスワードは、起動の間ほかの利用者にも見えていました。パスワードには「-」を指定するか、~/.pgpassを使ってください。\n") \
  /* ---- interruptions, locks and files */ \
  X(Interrupted, "中断の要求により処理を中断しました。(%lld件のInsertが成功しました)\n") \
  X(FolderInUse, "このフォルダでは別のROWFEED（プロセスID %d）が実行中です。同じフォルダで同時に実行することはできません。\n") \
  X(CsvNotRegularFile, "CSVファイルが通常のファイルではありません：%s\n") \
  X(FolderInUseByOther, "このフォルダでは別の利用者のROWFEEDが実行中です。同じフォルダで同時に実行することはできません。\n") \
  X(FolderLockNotOwn, "このフォルダの.rowfeed.lockが自分の通常のファイルではないため、ロックできません。\n") \
  X(DefaultDatabaseNotOwn, "既定のデータベースrowfeed.dbが自分（またはroot）のファイルでないか、ほかの利用者も書き込めます。このファイルを使う場合は、サービス名に明示的に指定してください。") \
  /* ---- skip, check, commit intervals and the stop report */ \
  X(ProgressLineEnd, "\n") \
  X(StopReport, "%lld行目（No%lld）で停止しました。コミット済み：%lld件。続きから読み込むには --skip=%lld を指定してください。\n") \
  X(InterruptReport, "%lld行目（No%lld）まで読み込んで中断しました。コミット済み：%lld件。続きから読み込むには --skip=%lld を指定してください。\n") \
  X(SkipBeyondEnd, "CSVファイルのレコードは%lld件です。--skip=%lldでは読み込むレコードがありません。\n") \
  X(CheckFailure, "%lld行目（No%lld）：%s\n") \
  X(CheckStatementTooLong, "%lld行目（No%lld）：INSERT文が長すぎます。(最大" ROWFEED_TEXT(ROWFEED_MAX_STATEMENT_BYTES) "バイト)\n") \
  X(CheckMoreFailures, "ほかに%lld件のレコードが登録できません。\n") \
  X(CheckAllLoadable, "確認のみ：%lld件すべてを登録できます。（何も登録していません）\n") \
  X(CheckSummary, "確認のみ：%lld件中%lld件が登録できません。（何も登録していません）\n") \
  X(DoubtReport, "%lld行目～%lld行目（No%lld～No%lld）は、接続が切れたためコミットされたかどうか分かりません。確かにコミット済み：%lld件。\n") \
  X(DoubtReportOne, "%lld行目（No%lld）は、接続が切れたためコミットされたかどうか分かりません。確かにコミット済み：%lld件。\n") \
  X(DoubtResume, "No%lldの行が表にあれば --skip=%lld、なければ --skip=%lld を指定して続きを読み込んでください。\n") \
  X(DoubtQuery, "確かめるには、サーバーに接続できるようになってから次を実行してください（committedならコミット済み）：%s\n") \
  X(DoubtLogAdvice, "確かめるには、rowfeed.logの最後の文（No%lld）が入れる行が表にあるかを調べてください。\n") \
  /* ---- rejected records */ \
  X(RejectSummary, "%lld件をrowfeed.badに書き出しました。理由はrowfeed.errを参照してください。\n") \
  X(RejectWriteFailed, "%sの出力に失敗しました。\n") \
  X(RejectNameIsFolder, "%sはフォルダです。ファイルを作成できません。\n") \
  X(RejectNotRemoved, "前回の%sを削除できません。\n") \
  X(StatementTooLongReason, "INSERT文が長すぎます。(最大" ROWFEED_TEXT(ROWFEED_MAX_STATEMENT_BYTES) "バイト)") \
  X(CheckOverLimit, "登録できないレコードが%lld件を超えました：%lld行目（No%lld）で確認を打ち切りました。\n") \
  /* ---- the console */ \
  X(ConsoleTextNotConvertible, "コンソールの文字コード(%s)に変換できない文言があります。\n") \
  /* ---- records as the file holds them, its encoding, the causes of a mismatch */ \
  X(HelpOptionCsv, "  --csv             値を\"で囲めるCSV（RFC 4180）として読む：\"\"は\"、囲みの中のカンマと改行は値\n") \
  X(CsvFieldCountDiffers, "CSVファイルの%lld行目（No%lld）の列数（%d）が、最初に読み込むレコード（%lld行目）の列数（%d）と違います。\n") \
  X(CsvQuotingHint, "この行には\"があります。値を\"で囲んだファイル（カンマを含む値など）であれば、--csvを指定してください。\n") \
  X(CsvOpenQuote, "CSVファイルの%lld行目の%dバイト目の\"が閉じていません。\n") \
  X(CsvStrayAfterQuote, "CSVファイルの%lld行目の%dバイト目：閉じる\"の後にカンマと改行以外の文字があります。値の中の\"は\"\"と書きます。\n") \
  X(EncodingNotRecognised, "CSVファイルの文字コードを判定できません。UTF-8、CP932、EUC-JPのどれとしても正しくない行があります。\n") \
  X(EncodingTried, "  %s：%lld行目の%dバイト目が正しくありません。(16進：%s) 正しくない行は%lld行\n") \
  X(EncodingAlmost, "%sとして正しくない行は%lld行だけです。--encoding=%sを指定して、その行を直してください。\n") \
  X(CsvOpenFailed, "CSVファイルを開けません：%s（%s）\n") \
  X(TableNotFound, "表が見つかりません：%s\n") \
  X(ColumnNotInTable, "列がありません：%s\n") \
  X(ColumnNameEmpty, "%d番目の列名が空です。カンマが余分ではありませんか。\n") \
  X(ColumnNameBlank, "列名に空白があります：「%s」（列名と列名はカンマだけで区切ってください）\n") \
  /* ---- the engines' own texts, always in UTF-8 (the client layer converts them) */ \
  X(SqliteNoAccounts, "SQLiteのデータベースには利用者IDとパスワードがありません。アクセスはファイルの権限で決まるため、利用者IDとパスワードは空（\"\"）にしてください") \
  X(SqliteEmptyFile, "ファイルが空です。SQLiteのデータベースではありません：%s") \
  X(SqliteReadOnly, "データベースに書き込めません（読み取り専用）：%s：%s") \
  X(DefaultDatabaseLinked, "既定のデータベースrowfeed.dbがシンボリックリンクか、ほかの名前（ハードリンク）もあるファイルです。このファイルを使う場合は、サービス名に明示的に指定してください。") \
  X(DefaultDatabaseSideFile, "既定のデータベースのファイル%sが、自分（またはroot）のリンクが一つだけの通常のファイルでないか、ほかの利用者も書き込めます。このファイルを確かめて削除するか、自分だけが書き込めるフォルダのデータベースをサービス名に指定してください。") \
  X(DefaultDatabaseUnchecked, "既定のデータベースのファイル%sを確かめられません：%s") \
  /* ---- the end-of-file byte, a closing quote's stray control byte, the recognised encoding */ \
  X(CsvDataAfterMark, "CSVファイルの%lld行目の%dバイト目にEOF文字があり、その後にもデータがあります。(16進：1A)\n") \
  X(CsvMarkInQuotes, "CSVファイルの%lld行目の%dバイト目にEOF文字があります。\"で囲んだ値の途中でファイルが終わっています。(16進：1A)\n") \
  X(CsvStrayControlAfterQuote, "CSVファイルの%lld行目の%dバイト目：閉じる\"の後に制御文字があります。(16進：%02X)\n") \
  X(EncodingRecognised, "CSVファイルの文字コードを%sと判定しました。\n") \
  X(EncodingAmbiguous, "CSVファイルの文字コードを判定できません。CP932としてもEUC-JPとしても読めます。--encoding=CP932か--encoding=EUC-JPを指定してください。\n") \
  /* ---- the reject files across runs, and the command that loads the fixed records */ \
  X(RejectsSetAside, "前回のrowfeed.badとrowfeed.errを、rowfeed.bad.%lldとrowfeed.err.%lldに名前を変えて残しました。\n") \
  X(RejectNotSetAside, "前回の%sを%sに名前を変えられません。\n") \
  X(RejectEntry, "rowfeed.badの%lld行目（元の%lld行目、No%lld）：%s\n") \
  X(ReloadCommand, "直したrowfeed.badは、次のコマンドで読み込めます：") \
  /* a piece of that command: arguments as typed, shell-quoted */ \
  X(ReloadText, "%.*s") \
  /* ---- where a plain table name leads */ \
  X(TableOfAnotherRole, "%sで見つかる表%sは、ほかのロール（%s）の表です。その表のトリガーなどが自分の権限で動くため、登録しません。登録する表は「スキーマ名.表名」で指定してください。\n") \
  /* ---- the secrets, and the previous run's files of another user */ \
  X(ServiceNamePasswordUnclear, "サービス名の中のパスワードを確実には切り取れないため、実行しません。サービス名にはパスワードを書かず、パスワードには「-」を指定するか、~/.pgpassを使ってください。\n") \
  /* ---- a header line, another delimiter, fields left out */ \
  X(HelpOptionHeader, "  --header          最初のレコードは見出し：列の指定と照合して読み込まない（allなら見出しの列名）\n") \
  X(HelpOptionDelimiter, "  --delimiter=C     値の区切り：,（既定）、tabか\\t、;、|\n") \
  X(HeaderFieldCountDiffers, "CSVファイルの見出し（%lld行目）の列数（%d）が、最初に読み込むレコード（%lld行目）の列数（%d）と違います。\n") \
  X(HeaderMismatch, "CSVファイルの見出し（%lld行目）の列名が、指定した列と一致しません。\n") \
  X(HeaderNames, "  見出し　　：%s\n") \
  X(ListedNames, "  指定した列：%s\n") \
  X(OnlyLeftOutColumns, "列の指定が「-」（読み込まない値）だけです。読み込む列を一つ以上指定してください。\n") \
  /* ---- dates */ \
  X(HelpOptionDateFormat, "  --date-format=書式 CSVファイルの日付の書式（YYYYMMDD、DD/MM/YYYY、MM/DD/YYYY HH24:MI:SSなど）\n") \
  X(DateFormatUnknown, "--date-formatの書式%sは使えません。使えるのはYYYY、MM、DD、HH24、MI、SSと区切り文字です（年月日はすべて必要です）。\n") \
  X(ValueRefused, "%lld件目のINSERT文を作りません：%s\n") \
  X(CheckValueRefused, "%lld行目（No%lld）：%s\n") \
  X(DateZoneRefused, "%d列目の日時「%s」には時差（%s）がありますが、%sの列は時差を持ちません") \
  X(EraDateOutside, "%d列目の和暦の日付「%s%d年%d月%d日」（西暦%04d-%02d-%02d）は、%sの期間（%s～%s）の外です") \
  X(EraDateNoSuchDay, "%d列目の和暦の日付「%s%d年%d月%d日」はありません") \
  X(EraMeiji, "明治") \
  X(EraTaisho, "大正") \
  X(EraShowa, "昭和") \
  X(EraHeisei, "平成") \
  X(EraReiwa, "令和") \
  /* ---- the column a failure points at: a line of the engine's text, so no line feed */ \
  X(FailedColumn, "エラーの列：%s　CSVファイルの値：「%.*s」") \
  X(FailedColumnCut, "エラーの列：%s　CSVファイルの値：「%.*s…」（%d文字）") \
  /* ---- a database file that is not there (an engine's text: UTF-8, no line feed) */ \
  X(SqliteNoDatabaseFile, "このファイルはありません。rowfeedはデータベースを作成しません。先にデータベースと表を作成してください（例：sqlite3 %s 'CREATE TABLE 表名(列名 型, …);'）") \
  /* ---- a reject file of another user's */ \
  X(RejectOfAnotherUser, "前回の%sは別の利用者（%s）のファイルのため、名前を変えることも削除することもできません。--max-errorsを指定するには、その利用者に削除してもらうか、自分だけが書き込めるフォルダで実行してください。\n") \
  /* ---- a report in doubt whose connection came back to another server */ \
  X(DoubtOtherServer, "ただし接続し直したサーバーは切断前とは別のサーバー（フェイルオーバー後の新しいプライマリなど）です。同じ番号が別のトランザクションに使われていることがあるため、committedという答えは当てになりません。表の行を数えるか、rowfeed.logの最後の文（No%lld）が入れる行が表にあるかを調べてください。\n") \
  /* ---- a transaction that its statements' bytes ended before N records */ \
  X(CommitEndedEarly, "INSERT文が1回のトランザクションの上限（合計" ROWFEED_TEXT(ROWFEED_MAX_BATCH_MIB) "MiB）に達したため、--commit-every=%lldより少ない%lld件でコミットしたトランザクションがあります（件数はINSERT文の長さで変わります）。\n")
// clang-format on

namespace rowfeed {

enum class Msg {
#define ROWFEED_MESSAGE_ID(name, text) name,
  ROWFEED_MESSAGES(ROWFEED_MESSAGE_ID)
#undef ROWFEED_MESSAGE_ID
      Count
};

// Each text by name, for the compiler's check of SAY's arguments.
namespace message_text {
#define ROWFEED_MESSAGE_TEXT(name, text) inline constexpr char name[] = text;
ROWFEED_MESSAGES(ROWFEED_MESSAGE_TEXT)
#undef ROWFEED_MESSAGE_TEXT
}  // namespace message_text

// Chooses the console encoding from the locale: CP932 under a Shift_JIS locale, else UTF-8.
// False when the CP932 texts cannot be made (the console then stays UTF-8 and is told why).
bool SelectConsoleEncoding();
bool ConsoleIsShiftJis();
// Makes the CP932 texts once, into fixed storage; false when one of them cannot be made.
bool PrepareShiftJisTexts();
void SetConsoleShiftJis(bool shiftJis);  // for tests; prepares the CP932 texts

const char* MessageText(Msg id);
// The CP932 text is null until PrepareShiftJisTexts has succeeded.
const char* MessageText(Msg id, bool shiftJis);

// The C library's text for an errno value, in the console's language and encoding where the
// library has it.
const char* SystemErrorText(int error);

// Writes a catalogue text, printf-style, in the console's encoding; utf8 is the text by name,
// there only for the compiler's check. Call through SAY / SAY_NOW. Control bytes come out
// escaped (\x1b), line feeds as they are; in ErrorLine and CheckFailure, which carry an
// engine's text, each line feed that a line follows is followed by two blanks, so that no
// line of that text starts a console line.
void SayText(Msg id, const char* utf8, ...) __attribute__((format(printf, 2, 3)));
// SayText, then flush: for output that must be on the console before slow work goes on.
void SayTextNow(Msg id, const char* utf8, ...) __attribute__((format(printf, 2, 3)));
// A catalogue text formatted, printf-style, into `out` (`size` bytes, cut to fit) in the
// console's encoding: a reason that a reject file and a message both carry. Call through
// FORMAT_TEXT.
void FormatText(char* out, int size, Msg id, const char* utf8, ...)
    __attribute__((format(printf, 4, 5)));
// A catalogue text without directives on standard error, flushed: a warning that must not
// join the console output. Call through WARN.
void WarnText(Msg id, const char* utf8);

}  // namespace rowfeed

#define SAY(name, ...) \
  ::rowfeed::SayText(::rowfeed::Msg::name, ::rowfeed::message_text::name, ##__VA_ARGS__)
#define WARN(name) ::rowfeed::WarnText(::rowfeed::Msg::name, ::rowfeed::message_text::name)
#define FORMAT_TEXT(out, size, name, ...) \
  ::rowfeed::FormatText(out, size, ::rowfeed::Msg::name, ::rowfeed::message_text::name, \
                        ##__VA_ARGS__)
#define SAY_NOW(name, ...) \
  ::rowfeed::SayTextNow(::rowfeed::Msg::name, ::rowfeed::message_text::name, ##__VA_ARGS__)
