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

constexpr int MaxLineBytes = LineBufferSize - 1;
constexpr int MaxStatementBytes = StatementBufferSize - 1;
constexpr int MaxQueryBytes = QueryBufferSize - 1;
constexpr int MaxColumnNameBytes = ColumnNameSize - 1;
constexpr int MaxDictionaryTextBytes = DictionaryTextSize - 1;
constexpr int MaxCsvNameBytes = CsvNameBufferSize - 1;

// Read buffer of the CSV stream; any size works, CR LF across refills is handled.
constexpr int CsvReadChunkSize = 65536;

}  // namespace rowfeed

// Secrets taken out of the command line or read for the password argument "-".
constexpr int MaxPasswordBytes = 1023;
constexpr int PasswordBufferSize = MaxPasswordBytes + 2;  // one more byte tells a longer line
constexpr int MaxSecretServiceNameBytes = 4095;
constexpr int SecretServiceNameBufferSize = MaxSecretServiceNameBytes + 1;
