// The CSV file as a stream of lines under the file's reading rules.
#pragma once

#include "base/limits.h"

namespace rowfeed {

// A read-only stream over the CSV file that applies the reading rules: CR LF is delivered as
// LF (also across refills), a lone CR is kept, the first 0x1A ends the file, NUL is a byte.
struct CsvStream {
  int fd = -1;
  int pos = 0;
  int len = 0;
  long long base = 0;      // the file offset of buffer[0]
  bool eof = false;        // the end-of-file indication: a read met the end
  bool exhausted = false;  // no byte will come any more (end of file or 0x1A)
  bool failed = false;     // a read error other than the end of the file
  int openError = 0;       // the errno of an open that failed
  int special = -1;        // the first CR or 0x1A in buffer[pos, len), else len, while >= pos
  bool atMark = false;     // a 0x1A ended the stream: buffer[pos] holds it
  int tailEnd = 0;         // with atMark: the bytes after it that the buffer holds end here
  bool crLfEnded = false;  // the last line read ends with a CR LF, delivered as its LF
  unsigned char buffer[CsvReadChunkSize];
};

enum class LineStatus {
  Ok,       // a line (possibly empty at the end of the file) is in the buffer
  TooLong,  // the line does not fit the line buffer
  ReadError,
};

// 0 on success; -1 when the name cannot be opened or is not a regular file. When the file's
// encoding is UTF-8, a byte order mark at the start is passed over: no line ever holds it.
int CsvOpen(CsvStream& stream, const char* name);
// True when the name opens as something other than a regular file (a FIFO, a terminal,
// a folder): it could not be read twice alike. Never blocks.
bool NamesNonRegularFile(const char* name);
void CsvClose(CsvStream& stream);

// The file offset of the next byte the stream delivers (before the reading rules): where a
// record starts, or ends, in the file's own bytes.
inline long long CsvOffset(const CsvStream& stream) { return stream.base + stream.pos; }

// Reads the bytes up to and including the next line feed into `line` (capacity
// LineBufferSize) and NUL-terminates them; *length is the number of bytes delivered;
// crLfEnded tells whether the line feed stood for a CR LF.
LineStatus CsvReadLine(CsvStream& stream, char* line, int* length);
// The same into at most `room` bytes: the rest of a record's room in the line buffer.
LineStatus CsvReadLineWithin(CsvStream& stream, char* line, int room, int* length);

// After a 0x1A has ended the stream (atMark): whether the file holds anything but CR and LF
// after it. Reads the rest of the file as far as it needs to (once: the buffer is reused); a
// read error sets `failed`.
bool CsvDataAfterMark(CsvStream& stream);

}  // namespace rowfeed
