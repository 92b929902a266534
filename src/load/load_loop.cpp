#include "load/load_loop.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/uio.h>
#include <unistd.h>

#include "csv/csv_reader.h"
#include "load/insert_builder.h"
#include "run/messages.h"

namespace rowfeed {

const char StatementLogName[] = "rowfeed.log";

namespace {

// "No" and the record number in decimal, then a line feed; returns the length.
int FormatEntryHead(char* out, int recordNumber) {
  char digits[12];
  int n = 0;
  unsigned int v = static_cast<unsigned int>(recordNumber);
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

void ShowProgress(Msg id) {
  Say(id);
  fflush(stdout);
}

}  // namespace

int AppendLogEntry(int recordNumber, const char* statement, int length) {
  int fd = open(StatementLogName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  char head[16];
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

int LoadFile(RunStorage& s, const char* tableName, client::OSession& session,
             client::ODatabase& database, client::ODynaset& dynaset) {
  CsvStream& stream = s.csvStream;
  if (CsvOpen(stream, s.CsvNameBuffer) != 0) {
    Say(Msg::CsvNameInvalid);
    return -1;
  }
  if (s.lineCount > 10) s.progressStep = s.lineCount / 10;

  InsertPlan plan;
  PrepareInsert(s, tableName, plan);

  int lineNumber = 0;
  do {
    int length = 0;
    ++lineNumber;
    LineStatus status = CsvReadLine(stream, s.LineBuffer, &length);

    if (s.recordNumber == 0) {
      ShowProgress(Msg::ProgressHeader);
    } else if (s.lineCount > 10 && s.recordNumber % s.progressStep == 0 && s.blockCount < 10) {
      ShowProgress(Msg::ProgressBlock);
      ++s.blockCount;
    }

    // The file may have changed since the pre-scan.
    if (status == LineStatus::TooLong) {
      Say(Msg::CsvLineTooLong, lineNumber);
      return -1;
    }
    if (status == LineStatus::ReadError) {
      Say(Msg::CsvReadFailed);
      return -1;
    }

    if (s.LineBuffer[0] == '\n' || s.LineBuffer[0] == '\0') continue;

    ++s.recordNumber;
    SplitRecord(s);
    int statementLength = 0;
    if (BuildInsert(s, plan, &statementLength) != 0) {
      Say(Msg::StatementTooLong, s.recordNumber);
      client::CloseAll(session, dynaset, database);
      return -1;
    }
    if (AppendLogEntry(s.recordNumber, s.StatementBuffer, statementLength) != 0) {
      Say(Msg::LogWriteFailed);
      return -1;
    }
    if (database.ExecuteSQL(s.StatementBuffer) != 0) {
      client::PrintErrorLine(database);
      client::CloseAll(session, dynaset, database);
      return -1;
    }
  } while (!stream.eof);

  if (s.lineCount > 10) {
    Say(Msg::SummaryAfterBlocks, s.recordNumber);
  } else {
    Say(Msg::ProgressFull);
    Say(Msg::Summary, s.recordNumber);
  }
  return 0;
}

}  // namespace rowfeed
