// Fixed sizes of the run's working storage. Every buffer of the program is sized here.
#pragma once

// The limits the console texts name, as digits so that a text can spell them.
#define ROWFEED_MAX_COLUMNS 70
#define ROWFEED_MAX_LINE_BYTES 9999
#define ROWFEED_MAX_STATEMENT_BYTES 10499
#define ROWFEED_MAX_QUERY_BYTES 9999
#define ROWFEED_MAX_COLUMN_NAME_BYTES 49
#define ROWFEED_MAX_DICTIONARY_TEXT_BYTES 99
#define ROWFEED_MAX_PASSWORD_BYTES 1023
#define ROWFEED_MAX_SERVICE_NAME_BYTES 4095
#define ROWFEED_MAX_BATCH_MIB 1  // a transaction's statements (load/statement_log.h)

namespace rowfeed {

constexpr int MaxColumns = ROWFEED_MAX_COLUMNS;

constexpr int CsvNameBufferSize = 2048;
// One line, its line feed and a NUL.
constexpr int LineBufferSize = ROWFEED_MAX_LINE_BYTES + 1;
constexpr int FieldSlotSize = 10000;
constexpr int StatementBufferSize = ROWFEED_MAX_STATEMENT_BYTES + 1;
constexpr int QueryBufferSize = ROWFEED_MAX_QUERY_BYTES + 1;
// A typed name, or a dictionary name in all-columns mode.
constexpr int ColumnNameSize = ROWFEED_MAX_COLUMN_NAME_BYTES + 1;
// A column name or data type name from the dictionary.
constexpr int DictionaryTextSize = ROWFEED_MAX_DICTIONARY_TEXT_BYTES + 1;
constexpr int DoubtQuerySize = 96;  // a query that tells whether a batch in doubt committed
// The typed table name and column specification in the file's encoding, when that is not the
// console's. A longer table name could not fit the dictionary query; a specification of at
// most 70 names of 49 bytes fits even when every byte becomes three.
constexpr int TableNameBufferSize = 10000;
constexpr int ColumnSpecBufferSize = 3 * MaxColumns * ColumnNameSize;

constexpr int MaxLineBytes = LineBufferSize - 1;
constexpr int MaxStatementBytes = StatementBufferSize - 1;
constexpr int MaxQueryBytes = QueryBufferSize - 1;
constexpr int MaxColumnNameBytes = ColumnNameSize - 1;
constexpr int MaxDictionaryTextBytes = DictionaryTextSize - 1;
constexpr int MaxCsvNameBytes = CsvNameBufferSize - 1;

// A statement or query converted to UTF-8 for the engine: a CP932 byte may become three
// (half-width katakana), so any text that fits StatementBuffer fits here.
constexpr int EngineTextSize = 3 * StatementBufferSize;

// Read buffer of the CSV stream; any size works, CR LF across refills is handled.
constexpr int CsvReadChunkSize = 65536;

}  // namespace rowfeed

// Secrets taken out of the command line or read for the password argument "-".
constexpr int MaxPasswordBytes = ROWFEED_MAX_PASSWORD_BYTES;
constexpr int PasswordBufferSize = MaxPasswordBytes + 2;  // one more byte tells a longer line
constexpr int MaxSecretServiceNameBytes = ROWFEED_MAX_SERVICE_NAME_BYTES;
constexpr int SecretServiceNameBufferSize = MaxSecretServiceNameBytes + 1;
