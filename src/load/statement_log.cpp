/*
 * Turns statements into numbered log entries and gets them into the file by one of two paths:
 * appended at once, or staged in memory and written together. Both use the same format, so the log
 * reads alike whichever path was taken.
 */
#include "load/statement_log.h"

#include <string.h>

namespace rowfeed {

const char StatementLogName[] = "rowfeed.log";

namespace {

// "No" and the record number in decimal, then a line feed; returns the length.
int FormatEntryHead(char* out, long long recordNumber) {
  // Digits come out lowest first, 120 as 0, 2, 1, and are copied back in reverse.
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

// The entry into `out`; its length.
int FormatEntry(char* out, long long recordNumber, const char* statement, int length) {
  int used = FormatEntryHead(out, recordNumber);
  memcpy(out + used, statement, static_cast<size_t>(length));
  used += length;
  out[used++] = '\n';
  out[used++] = '\n';
  return used;
}

}  // namespace

int AppendLogEntry(StatementLog& log, long long recordNumber, const char* statement, int length) {
  if (length < 0 || length > MaxStatementBytes) return -1;
  const int used = FormatEntry(log.entry, recordNumber, statement, length);
  return AppendToRunFile(log.file, log.entry, used);
}

long long StageLogEntry(StatementLog& log, long long recordNumber, const char* statement,
                        int length) {
  if (length < 0 || length > MaxStatementBytes) return -1;
  // Tested with the largest head before formatting, so a refused entry leaves the staging area as
  // it was.
  if (log.staged + LogEntryHeadSize + length + 2 > BatchBudgetBytes) return -1;
  log.staged += FormatEntry(log.staging + log.staged, recordNumber, statement, length);
  // With 1000 bytes in the file and none staged, record 7 with a 50-byte statement adds 4 + 50 + 2
  // and returns 1056.
  return log.file.end + log.staged;
}

int WriteStagedEntries(StatementLog& log) {
  const int n = log.staged;
  // Emptied before the write, so a failure leaves no old entries for the next batch.
  log.staged = 0;
  if (n == 0) return 0;
  const long long before = log.file.end;
  if (AppendToRunFile(log.file, log.staging, n) == 0) return 0;
  if (log.file.end == before) return -1;
  return CutRunFile(log.file, before) == 0 ? -1 : -2;
}

}  // namespace rowfeed
