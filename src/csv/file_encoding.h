// The file's encoding: recognised when --encoding does not name it, and every line of the
// file checked against it by the pre-scan.
#pragma once

#include <string.h>

#include "base/encoding.h"
#include "base/ending.h"
#include "csv/csv_stream.h"
#include "csv/pre_scan.h"

namespace rowfeed {

// Without --encoding: UTF-8 when the file named `name` is valid UTF-8; else CP932 or EUC-JP,
// whichever it is valid in; valid in both, the one that JapaneseEvidence favours. The
// encoding recognised for a file that is not UTF-8 is said on one line; a file valid in
// none, or in both without clear evidence, is refused, the refusal printed. Reads the file
// through `stream` into `line` (capacity LineBufferSize); sets the file's encoding;
// Continue, or Stop.
Ending RecogniseEncoding(CsvStream& stream, const char* name, char* line);

// How Japanese a text reads in one encoding: of its characters beyond ASCII, those common in
// Japanese text (kana, the punctuation and full-width letters and digits of JIS X 0208's
// rows 1 and 3, the first level of kanji, half-width katakana but its punctuation ｡｢｣､･),
// all of them, and the C1 controls among them.
struct JapaneseEvidence {
  long long common = 0;
  long long total = 0;
  long long controls = 0;
};

// Adds the `n` bytes of `text`, valid in `encoding` (CP932 or EUC-JP), to `evidence`.
void WeighJapanese(Encoding encoding, const char* text, int n, JapaneseEvidence& evidence);

// For a text valid in both: CP932 when EUC-JP reads a C1 control in it (as EUC-JP-MS reads
// CP932's lead bytes 81 to 9F alone); else the encoding in which a larger share of it is common, by
// at least a quarter, and in which at least two thirds of it are common (EUC-JP's kana read as
// CP932 are half of them half-width punctuation); false when neither is that clearly ahead.
bool JudgeJapanese(const JapaneseEvidence& cp932, const JapaneseEvidence& eucJp,
                   Encoding* encoding);

// The file's first bytes (up to 4), read past the reading rules, into `head`; their count.
int ReadHead(const char* name, char* head);

// The byte order marks that the first line may begin with: Utf8BomRefused, WideBom or Ok.
PreScanResult CheckByteOrderMark(const char* line, int length);

// Where the line that CheckLineText refuses is refused: at byte `bad`, no character of the
// file's encoding, or when that is -1 at the NUL at byte `nulAt`.
PreScanResult RefuseLineText(const char* line, int length, int bad, int nulAt, TextFault* fault);

// The text of one line (its line feed not counted): no NUL, and every character one of the
// file's encoding, as the converter that will convert it decides. InvalidText, NulByte
// (`fault` tells where) or Ok. Inline: the pre-scan checks every line.
inline PreScanResult CheckLineText(const char* line, int length, TextFault* fault) {
  const char* nul = static_cast<const char*>(memchr(line, '\0', static_cast<size_t>(length)));
  const int checked = nul != nullptr ? static_cast<int>(nul - line) : length;
  int bad = 0;
  const bool valid = IsValidText(FileEncoding(), line, checked, &bad);
  if (valid && nul == nullptr) return PreScanResult::Ok;
  return RefuseLineText(line, length, valid ? -1 : bad, checked, fault);
}

}  // namespace rowfeed
