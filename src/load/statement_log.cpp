#include "load/statement_log.h"

#include <string.h>

namespace rowfeed {

const char StatementLogName[] = "rowfeed.log";

namespace {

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

int AppendLogEntry(StatementLog& log, long long recordNumber, const char* statement, int length) {
  if (length < 0 || length > MaxStatementBytes) return -1;
  int used = FormatEntryHead(log.entry, recordNumber);
  memcpy(log.entry + used, statement, static_cast<size_t>(length));
  used += length;
  log.entry[used++] = '\n';
  log.entry[used++] = '\n';
  return AppendToRunFile(log.file, log.entry, used);
}

}  // namespace rowfeed
