// Fixed sizes of the run's working storage. Every buffer of the program is sized here.
#pragma once

namespace rowfeed {

constexpr int MaxColumns = 70;

constexpr int CsvNameBufferSize = 2048;
constexpr int LineBufferSize = 10000;       // one line, its line feed and a NUL
constexpr int FieldSlotSize = 10000;
constexpr int StatementBufferSize = 10500;
constexpr int QueryBufferSize = 10000;
constexpr int ColumnNameSize = 50;          // a typed name, or a dictionary name in all-columns mode
constexpr int DictionaryTextSize = 100;     // a column name or data type name from the dictionary
constexpr int DoubtQuerySize = 64;          // a query that tells whether a batch in doubt committed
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
constexpr int MaxPasswordBytes = 1023;
constexpr int PasswordBufferSize = MaxPasswordBytes + 2;  // one more byte tells a longer line
constexpr int MaxSecretServiceNameBytes = 4095;
constexpr int SecretServiceNameBufferSize = MaxSecretServiceNameBytes + 1;
