#include "load/statement_log.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/limits.h"
#include "base/private_file.h"

namespace rowfeed {

const char StatementLogName[] = "rowfeed.log";

namespace {

// "No", up to 19 digits and a line feed; the statement; two line feeds.
constexpr int EntryHeadSize = 24;
char entryBuffer[EntryHeadSize + StatementBufferSize + 2];

int logFd = -1;        // the log of this run, once created; kept open until the run ends
long long logEnd = 0;  // bytes written to it so far

// "No" and the record number in decimal, then a line feed; returns the length.
int FormatEntryHead(char* out, long long recordNumber) {
  char digits[20];
  int n = 0;
  unsigned long long v = static_cast<unsigned long long>(recordNumber);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  int len = 0;
  out[len++] = 'N';
  out[len++] = 'o';
  while (n > 0) out[len++] = digits[--n];
  out[len++] = '\n';
  return len;
}

}  // namespace

LogReset ResetStatementLog() {
  if (unlink(StatementLogName) == 0 || errno == ENOENT) return LogReset::Done;
  // Linux says EISDIR for a directory; POSIX allows EPERM as well.
  struct stat info;
  if (lstat(StatementLogName, &info) == 0 && S_ISDIR(info.st_mode)) return LogReset::IsFolder;
  return LogReset::NotRemoved;
}

int AppendLogEntry(long long recordNumber, const char* statement, int length) {
  if (length < 0 || length > MaxStatementBytes) return -1;
  if (logFd < 0) {
    logFd = CreatePrivateFile(StatementLogName);
    if (logFd < 0) return -1;
  }
  int used = FormatEntryHead(entryBuffer, recordNumber);
  memcpy(entryBuffer + used, statement, static_cast<size_t>(length));
  used += length;
  entryBuffer[used++] = '\n';
  entryBuffer[used++] = '\n';
  // One write: a short one (a full disk, a file size limit) is a failure, not to be finished.
  ssize_t wrote;
  do {
    wrote = write(logFd, entryBuffer, static_cast<size_t>(used));
  } while (wrote < 0 && errno == EINTR);
  if (wrote > 0) logEnd += wrote;
  return wrote == used ? 0 : -1;
}

int CloseStatementLog() {
  if (logFd < 0) return 0;
  const int rc = close(logFd);
  logFd = -1;
  logEnd = 0;
  return rc == 0 ? 0 : -1;
}

long long StatementLogEnd() { return logEnd; }

int CutStatementLog(long long end) {
  if (logFd < 0) return end == 0 ? 0 : -1;
  if (ftruncate(logFd, static_cast<off_t>(end)) != 0) return -1;
  logEnd = end;
  return 0;
}

}  // namespace rowfeed
