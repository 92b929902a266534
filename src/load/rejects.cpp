/*
 * Sets a failing record aside so that the load can go on. The record's bytes are read again from
 * the CSV file by offset and appended to one file, then its place and reason to the other. The
 * count rises only once both appends have succeeded, and it is what the limit is checked against.
 */
#include "load/rejects.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include "base/messages.h"

namespace rowfeed {

const char RejectFileName[] = "rowfeed.bad";
const char RejectReasonFileName[] = "rowfeed.err";

namespace {

// The record's bytes as the file holds them now; the load read them from the same offsets.
int ReadRecordBytes(RejectFiles& r, const RecordPlace& place) {
  if (place.rawLength < 0 || place.rawLength > MaxRawRecordBytes) return -1;
  int got = 0;
  while (got < place.rawLength) {
    const ssize_t n = pread(r.sourceFd, r.record + got, static_cast<size_t>(place.rawLength - got),
                            static_cast<off_t>(place.rawStart + got));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file now ends inside the record: a failure, so no partial record is appended.
    if (n <= 0) return -1;
    got += static_cast<int>(n);
  }
  return 0;
}

RejectResult Failed(const char* name) {
  SAY(RejectWriteFailed, name);
  return RejectResult::WriteFailed;
}

}  // namespace

RejectResult RejectRecord(RejectFiles& r, const RecordPlace& place, const char* reason) {
  if (r.count >= r.limit) return RejectResult::OverLimit;
  if (ReadRecordBytes(r, place) != 0 || AppendToRunFile(r.bad, r.record, place.rawLength) != 0)
    return Failed(RejectFileName);
  const int size = static_cast<int>(sizeof r.reason);
  int n = snprintf(r.reason, sizeof r.reason, MessageText(Msg::CheckFailure), place.line,
                   place.record, reason);
  if (n < 0) return Failed(RejectReasonFileName);
  // A reason too long for the entry keeps its start and still ends its line.
  if (n >= size) {
    // snprintf returned the length it wanted, not what fits. With 16384 bytes n becomes 16383, and
    // the line feed replaces the last kept character, at index 16382, before the terminator.
    n = size - 1;
    r.reason[n - 1] = '\n';
  }
  if (AppendToRunFile(r.err, r.reason, n) != 0) return Failed(RejectReasonFileName);
  ++r.count;
  return RejectResult::Rejected;
}

int CloseRejectFiles(RejectFiles& r) {
  int rc = 0;
  if (CloseRunFile(r.bad) != 0) {
    SAY(RejectWriteFailed, RejectFileName);
    rc = -1;
  }
  if (CloseRunFile(r.err) != 0) {
    SAY(RejectWriteFailed, RejectReasonFileName);
    rc = -1;
  }
  return rc;
}

}  // namespace rowfeed
