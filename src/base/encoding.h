// The three text encodings a CSV file may be in, and conversion between them through iconv.
//
// The console's encoding is CP932 under a Shift_JIS locale, else UTF-8. The file's encoding is
// the one --encoding names, else the console's. Inside the program every text is in the file's
// encoding: the CSV bytes, the statements, the statement log, the dictionary names it compares.
// The client layer converts at its boundary: statements to UTF-8 for the engines, their
// results back to the file's encoding, their error texts to the console's.
#pragma once

namespace rowfeed {

enum class Encoding { Utf8, Cp932, EucJp };

// The names --encoding takes, case-insensitive: UTF-8, UTF8; CP932, SJIS, Shift_JIS,
// Shift-JIS, MS932, Windows-31J; EUC-JP, EUCJP. false for any other name.
bool ParseEncodingName(const char* name, Encoding* encoding);

// The file's encoding: the one set, else the console's.
Encoding FileEncoding();
void SetFileEncoding(Encoding encoding);
void ResetFileEncoding();  // back to the console's (tests)
Encoding ConsoleEncoding();

// The name shown to the user: "UTF-8", "CP932", "EUC-JP".
const char* EncodingName(Encoding encoding);

// Bytes of the character whose first byte is `lead`, by the encoding's lead-byte rules: 1 for
// ASCII and for a byte that begins no longer character. Says nothing about validity.
int CharLength(Encoding encoding, unsigned char lead);

// One direction of conversion, opened once and reused: no allocation per text.
struct Converter {
  void* handle = nullptr;  // the iconv descriptor; nullptr when not open
  Encoding from = Encoding::Utf8;
  Encoding to = Encoding::Utf8;
};

// 0, or -1 when iconv has no such conversion. Closes what `c` held before.
int OpenConverter(Converter& c, Encoding from, Encoding to);
void CloseConverter(Converter& c);

enum class Conversion {
  Ok,
  Invalid,  // a byte sequence that is no character of `from`, or has no form in `to`
  TooLong,  // the result does not fit the output buffer
};

// Converts `n` bytes of `in` into `out` (`capacity` bytes, the NUL counted) and writes a NUL
// after the result. *length is the result's length; on Invalid *badOffset is the offset in
// `in` of the sequence that does not convert (an incomplete character at the end included).
Conversion Convert(Converter& c, const char* in, int n, char* out, int capacity, int* length,
                   int* badOffset);
// The same, with '?' for every character that is invalid or has no form in `to`; only
// TooLong fails.
Conversion ConvertLossy(Converter& c, const char* in, int n, char* out, int capacity, int* length);

// Whether the `n` bytes are UTF-8 as iconv reads it: shortest forms only, no surrogates, nothing
// above U+10FFFF; NUL is a character. A table-driven automaton, no conversion. *badOffset (may
// be null) is where the first sequence that is no character begins (an incomplete one at the
// end included).
bool IsValidUtf8(const char* text, int n, int* badOffset);

// Whether the `n` bytes are text in the encoding: every sequence is a character that converts
// to UTF-8. *badOffset (may be null) is where the first one that does not begins.
bool IsValidText(Encoding encoding, const char* text, int n, int* badOffset);

// A text in the file's encoding as the console shows it ('?' for what it cannot): `text`
// itself when the two encodings are the same; else a copy in one buffer, valid until the next
// call.
const char* TextForConsole(const char* text);
// The same for the `n` bytes at `text`; *shownLength is the length of what is returned.
const char* TextForConsole(const char* text, int n, int* shownLength);

}  // namespace rowfeed
