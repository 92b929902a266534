#include "csv/csv_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>

#include "base/encoding.h"

namespace rowfeed {

namespace {

constexpr unsigned char LineFeed = 0x0A;
constexpr unsigned char CarriageReturn = 0x0D;
constexpr unsigned char EndOfFileMark = 0x1A;

// false when no byte came: the end of the file, or a read error (then `failed`).
bool Refill(CsvStream& s) {
  if (s.exhausted) return false;
  for (;;) {
    ssize_t got = read(s.fd, s.buffer, sizeof s.buffer);
    if (got > 0) {
      s.base += s.len;
      s.pos = 0;
      s.len = static_cast<int>(got);
      s.special = -1;
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) s.failed = true;
    s.exhausted = true;
    return false;
  }
}

// The next byte under the reading rules, or -1 at the end (which sets the indication).
int NextByte(CsvStream& s) {
  if (s.pos == s.len && !Refill(s)) {
    s.eof = true;
    return -1;
  }
  unsigned char c = s.buffer[s.pos++];
  if (c == EndOfFileMark) {
    // The buffer ends at the mark: the file's offset stays there.
    s.exhausted = true;
    s.atMark = true;
    s.tailEnd = s.len;
    s.len = --s.pos;
    s.special = -1;
    s.eof = true;
    return -1;
  }
  if (c == CarriageReturn) {
    // The pair may straddle two reads: look at the next byte without taking it.
    if (s.pos == s.len && !Refill(s)) return c;
    if (s.buffer[s.pos] == LineFeed) {
      ++s.pos;
      s.crLfEnded = true;
      return LineFeed;
    }
  }
  return c;
}

const unsigned char Utf8Bom[] = {0xEF, 0xBB, 0xBF};

// Reads until the buffer holds the three bytes a UTF-8 byte order mark needs (reads may be
// short), and passes over the mark when it is there.
void SkipUtf8Bom(CsvStream& s) {
  while (s.len < 3 && !s.exhausted) {
    ssize_t got = read(s.fd, s.buffer + s.len, sizeof s.buffer - static_cast<size_t>(s.len));
    if (got > 0) {
      s.len += static_cast<int>(got);
      s.special = -1;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) s.failed = true;
    s.exhausted = true;
  }
  if (s.len >= 3 && memcmp(s.buffer, Utf8Bom, 3) == 0) s.pos = 3;
}

}  // namespace

int CsvOpen(CsvStream& s, const char* name) {
  s.pos = s.len = 0;
  s.special = -1;
  s.base = 0;
  s.eof = s.exhausted = s.failed = s.atMark = false;
  s.tailEnd = 0;
  s.crLfEnded = false;
  // The file is read more than once: only a regular file reads the same each time. O_NONBLOCK
  // keeps a FIFO put in its place from blocking the open; it changes nothing for a file.
  s.fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  s.openError = s.fd < 0 ? errno : 0;
  if (s.fd < 0) return -1;
  struct stat info;
  if (fstat(s.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    CsvClose(s);
    return -1;
  }
  if (FileEncoding() == Encoding::Utf8) SkipUtf8Bom(s);
  return 0;
}

bool NamesNonRegularFile(const char* name) {
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  const bool other = fstat(fd, &info) == 0 && !S_ISREG(info.st_mode);
  close(fd);
  return other;
}

void CsvClose(CsvStream& s) {
  if (s.fd >= 0) close(s.fd);
  s.fd = -1;
}

namespace {

// Finds the first CR or 0x1A from pos on: looked for once a buffer in most files, which have
// neither.
void FindSpecial(CsvStream& s) {
  const unsigned char* from = s.buffer + s.pos;
  size_t end = static_cast<size_t>(s.len - s.pos);
  for (const unsigned char special : {CarriageReturn, EndOfFileMark}) {
    const void* at = memchr(from, special, end);
    if (at != nullptr) end = static_cast<size_t>(static_cast<const unsigned char*>(at) - from);
  }
  s.special = s.pos + static_cast<int>(end);
}

// Copies the bytes before the next CR or 0x1A straight from the buffer, up to and including a
// line feed and at most `room` of them: the reading rules concern only those two bytes.
// Their count; *ended: a line feed ends them.
int CopyPlainRun(CsvStream& s, char* out, int room, bool* ended) {
  if (s.special < s.pos) FindSpecial(s);
  const int avail = s.special - s.pos < room ? s.special - s.pos : room;
  const unsigned char* from = s.buffer + s.pos;
  const void* lf = memchr(from, LineFeed, static_cast<size_t>(avail));
  const int run =
      lf != nullptr ? static_cast<int>(static_cast<const unsigned char*>(lf) - from) + 1 : avail;
  memcpy(out, from, static_cast<size_t>(run));
  s.pos += run;
  *ended = lf != nullptr;
  return run;
}

}  // namespace

LineStatus CsvReadLineWithin(CsvStream& s, char* line, int room, int* length) {
  int n = 0;
  s.crLfEnded = false;
  while (n < room) {
    if (s.pos < s.len) {
      bool ended = false;
      n += CopyPlainRun(s, line + n, room - n, &ended);
      if (ended) break;
      // The room or the buffer is used up, or a CR or 0x1A is next.
      if (n == room || s.pos != s.special) continue;
    }
    const int c = NextByte(s);
    if (c < 0) break;
    line[n++] = static_cast<char>(c);
    if (c == LineFeed) break;
  }
  line[n] = '\0';
  *length = n;
  // The buffer is full: the line fits only when the file ends right here.
  const bool full = n == room && (n == 0 || line[n - 1] != LineFeed) && !s.eof;
  if (full && NextByte(s) >= 0) return LineStatus::TooLong;
  return s.failed ? LineStatus::ReadError : LineStatus::Ok;
}

namespace {

bool OnlyLineEnds(const unsigned char* from, const unsigned char* end) {
  for (; from < end; ++from) {
    if (*from != LineFeed && *from != CarriageReturn) return false;
  }
  return true;
}

}  // namespace

bool CsvDataAfterMark(CsvStream& s) {
  if (!s.atMark) return false;
  if (!OnlyLineEnds(s.buffer + s.pos + 1, s.buffer + s.tailEnd)) return true;
  // The stream delivers nothing more: its buffer is free to read the rest into.
  for (;;) {
    const ssize_t got = read(s.fd, s.buffer, sizeof s.buffer);
    if (got > 0) {
      if (!OnlyLineEnds(s.buffer, s.buffer + got)) return true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) s.failed = true;
    return false;
  }
}

LineStatus CsvReadLine(CsvStream& s, char* line, int* length) {
  return CsvReadLineWithin(s, line, MaxLineBytes, length);
}

}  // namespace rowfeed
