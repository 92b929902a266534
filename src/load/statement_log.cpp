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

// Staged entries of one batch: as large as a batch's statements may be. Not zero-filled: only
// the pages a batch uses become resident.
constexpr int StagingSize = (1 << 20) + EntryHeadSize + StatementBufferSize + 2;
char staging[StagingSize];
int staged = 0;  // bytes of `staging` in use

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

namespace {

// The entry into `out`; its length.
int FormatEntry(char* out, long long recordNumber, const char* statement, int length) {
  int used = FormatEntryHead(out, recordNumber);
  memcpy(out + used, statement, static_cast<size_t>(length));
  used += length;
  out[used++] = '\n';
  out[used++] = '\n';
  return used;
}

// One write: a short one (a full disk, a file size limit) is a failure, not to be finished.
// What it wrote counts in logEnd. The bytes written.
ssize_t WriteOnce(const char* bytes, int n) {
  if (logFd < 0) {
    logFd = CreatePrivateFile(StatementLogName);
    if (logFd < 0) return -1;
  }
  ssize_t wrote;
  do {
    wrote = write(logFd, bytes, static_cast<size_t>(n));
  } while (wrote < 0 && errno == EINTR);
  if (wrote > 0) logEnd += wrote;
  return wrote;
}

}  // namespace

int AppendLogEntry(long long recordNumber, const char* statement, int length) {
  if (length < 0 || length > MaxStatementBytes) return -1;
  const int used = FormatEntry(entryBuffer, recordNumber, statement, length);
  return WriteOnce(entryBuffer, used) == used ? 0 : -1;
}

long long StageLogEntry(long long recordNumber, const char* statement, int length) {
  if (length < 0 || length > MaxStatementBytes) return -1;
  if (staged + EntryHeadSize + length + 2 > StagingSize) return -1;
  staged += FormatEntry(staging + staged, recordNumber, statement, length);
  return logEnd + staged;
}

int WriteStagedEntries() {
  const int n = staged;
  staged = 0;
  if (n == 0) return 0;
  const long long before = logEnd;
  const ssize_t wrote = WriteOnce(staging, n);
  if (wrote == n) return 0;
  if (wrote <= 0) return -1;
  return CutStatementLog(before) == 0 ? -1 : -2;
}

void DropStagedEntries() { staged = 0; }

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
