#include "load/statement_log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/uio.h>
#include <unistd.h>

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

bool WriteAll(int fd, struct iovec* iov, int count) {
  while (count > 0) {
    ssize_t wrote = writev(fd, iov, count);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    size_t left = static_cast<size_t>(wrote);
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return true;
}

}  // namespace

void ResetStatementLog() {
  FILE* old = fopen(StatementLogName, "r");
  if (old == nullptr) return;
  fclose(old);
  unlink(StatementLogName);
}

int AppendLogEntry(long long recordNumber, const char* statement, int length) {
  int fd = open(StatementLogName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  char head[24];
  char tail[] = "\n\n";
  struct iovec iov[3] = {
      {head, static_cast<size_t>(FormatEntryHead(head, recordNumber))},
      {const_cast<char*>(statement), static_cast<size_t>(length)},
      {tail, 2},
  };
  bool written = WriteAll(fd, iov, 3);
  bool closed = close(fd) == 0;
  return written && closed ? 0 : -1;
}

}  // namespace rowfeed
