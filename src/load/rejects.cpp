#include "load/rejects.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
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

// The engine's text without blank lines or a line end of its own, each line after the first
// indented: only an entry's first line starts in the first column, so entries can be counted.
void IndentReason(char* out, int size, const char* reason) {
  int n = 0;
  for (const char* p = reason; *p != '\0'; ++p) {
    if (*p != '\n') {
      if (n + 1 >= size) break;
      out[n++] = *p;
      continue;
    }
    if (p[1] == '\n' || p[1] == '\0' || n == 0) continue;
    if (n + 3 >= size) break;
    out[n++] = '\n';
    out[n++] = ' ';
    out[n++] = ' ';
  }
  out[n] = '\0';
}

long long LineEnds(const char* bytes, int length) {
  long long lines = 0;
  for (int i = 0; i < length; ++i) lines += bytes[i] == '\n';
  return lines;
}

// ---- the previous run's pair

// What a name of the pair is before this run.
struct Previous {
  bool exists = false;
  bool folder = false;
  bool regular = false;  // a regular file, not a link to one: the only kind that is moved
  bool holds = false;    // a regular file with anything in it
  struct stat info {};
};

Previous Look(const char* name) {
  Previous p;
  if (lstat(name, &p.info) != 0) return p;
  p.exists = true;
  p.folder = S_ISDIR(p.info.st_mode);
  p.regular = S_ISREG(p.info.st_mode);
  p.holds = p.regular && p.info.st_size > 0;
  return p;
}

// The number after "rowfeed.bad." or "rowfeed.err." in `name`, or 0.
long long SetAsideNumberOf(const char* name) {
  const size_t prefix = sizeof RejectFileName;  // the name and its '.'
  if (strncmp(name, RejectFileName, prefix - 1) != 0 &&
      strncmp(name, RejectReasonFileName, prefix - 1) != 0) {
    return 0;
  }
  if (name[prefix - 1] != '.' || name[prefix] == '\0') return 0;
  long long n = 0;
  for (const char* p = name + prefix; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || n > 99999999999LL) return 0;
    n = n * 10 + (*p - '0');
  }
  return n;
}

// One more than the highest number a set-aside name in the working folder has: the numbers
// follow the runs even when older pairs were deleted.
long long NextSetAsideNumber() {
  long long highest = 0;
  DIR* folder = opendir(".");
  if (folder == nullptr) return 1;  // a name taken is still refused by the rename
  while (const struct dirent* entry = readdir(folder)) {
    const long long n = SetAsideNumberOf(entry->d_name);
    if (n > highest) highest = n;
  }
  closedir(folder);
  return highest + 1;
}

// Renames `from` to `to`, which must not exist: never over another file.
int MoveName(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the flag: a second name (link never replaces one), then the first
  // removed.
  if (link(from, to) != 0) return -1;
  if (unlink(from) == 0) return 0;
  unlink(to);
  return -1;
}

// Another user's file of that name (planted in a shared folder): said, naming its owner and
// what to do; false when the name is the user's own, or gone.
bool SaidOfAnotherUser(const char* name) {
  struct stat info;
  if (lstat(name, &info) != 0 || info.st_uid == geteuid()) return false;
  char owner[64];
  const passwd* pw = getpwuid(info.st_uid);
  if (pw != nullptr) {
    snprintf(owner, sizeof owner, "%s", pw->pw_name);
  } else {
    snprintf(owner, sizeof owner, "%u", static_cast<unsigned>(info.st_uid));
  }
  SAY(RejectOfAnotherUser, name, owner);
  return true;
}

// Removes the name as the run's own files are removed. 0, or -1 with the refusal printed
// unless `quiet`.
int Remove(const RunFile& f, bool quiet) {
  switch (ResetRunFile(f)) {
    case FileReset::Done:
      return 0;
    case FileReset::IsFolder:
      if (!quiet) SAY(RejectNameIsFolder, f.name);
      return -1;
    case FileReset::NotRemoved:
      break;
  }
  if (!quiet && !SaidOfAnotherUser(f.name)) SAY(RejectNotRemoved, f.name);
  return -1;
}

bool SameFile(const char* name, const Previous& p) {
  struct stat info;
  return p.regular && stat(name, &info) == 0 && info.st_dev == p.info.st_dev &&
         info.st_ino == p.info.st_ino;
}

// Both regular files of the pair renamed with the same number, or neither; the refusal
// printed unless `quiet`.
int MovePair(RejectFiles& r, const Previous& bad, const Previous& err, bool quiet) {
  if (bad.regular && MoveName(RejectFileName, r.setAsideBad) != 0) {
    if (!quiet && !SaidOfAnotherUser(RejectFileName)) {
      SAY(RejectNotSetAside, RejectFileName, r.setAsideBad);
    }
    return -1;
  }
  if (err.regular && MoveName(RejectReasonFileName, r.setAsideErr) != 0) {
    if (!quiet && !SaidOfAnotherUser(RejectReasonFileName)) {
      SAY(RejectNotSetAside, RejectReasonFileName, r.setAsideErr);
    }
    if (bad.regular) MoveName(r.setAsideBad, RejectFileName);
    return -1;
  }
  return 0;
}

// SetAsidePreviousRejects's work; `quiet`: a refusal is not printed.
int SetAside(RejectFiles& r, const char** csvName, bool quiet) {
  r.setAside = 0;
  const Previous bad = Look(RejectFileName);
  const Previous err = Look(RejectReasonFileName);
  if (!bad.holds && !err.holds) return Remove(r.bad, quiet) == 0 ? Remove(r.err, quiet) : -1;
  if (bad.folder || err.folder) return Remove(bad.folder ? r.bad : r.err, quiet);
  // A link or FIFO of either name is no list of ours: removed as a name, as always.
  if (bad.exists && !bad.regular && Remove(r.bad, quiet) != 0) return -1;
  if (err.exists && !err.regular && Remove(r.err, quiet) != 0) return -1;

  const long long n = NextSetAsideNumber();
  snprintf(r.setAsideBad, sizeof r.setAsideBad, "%s.%lld", RejectFileName, n);
  snprintf(r.setAsideErr, sizeof r.setAsideErr, "%s.%lld", RejectReasonFileName, n);
  const bool readsBad = csvName != nullptr && *csvName != nullptr && SameFile(*csvName, bad);
  if (MovePair(r, bad, err, quiet) != 0) return -1;
  r.setAside = n;
  if (readsBad) *csvName = r.setAsideBad;
  SAY(RejectsSetAside, n, n);
  return 0;
}

}  // namespace

int SetAsidePreviousRejects(RejectFiles& r, const char** csvName, bool mayReject) {
  // A run that rejects nothing never writes the pair: what it cannot move stays as it is.
  if (!mayReject) {
    SetAside(r, csvName, true);
    return 0;
  }
  return SetAside(r, csvName, false);
}

namespace {

// The header, before the first rejected record. 0, or -1 when it could not be read or written.
int WriteHeader(RejectFiles& r) {
  if (r.headerLength == 0 || r.headerWritten) return 0;
  const RecordPlace header{0, 0, r.headerStart, r.headerLength};
  if (ReadRecordBytes(r, header) != 0 || AppendToRunFile(r.bad, r.record, r.headerLength) != 0)
    return -1;
  r.headerWritten = true;
  r.badLines += LineEnds(r.record, r.headerLength);
  return 0;
}

}  // namespace

RejectResult RejectRecord(RejectFiles& r, const RecordPlace& place, const char* reason) {
  if (r.count >= r.limit) return RejectResult::OverLimit;
  if (WriteHeader(r) != 0) return Failed(RejectFileName);
  if (ReadRecordBytes(r, place) != 0 || AppendToRunFile(r.bad, r.record, place.rawLength) != 0)
    return Failed(RejectFileName);
  const long long badLine = r.badLines + 1;
  r.badLines += LineEnds(r.record, place.rawLength);
  const int size = static_cast<int>(sizeof r.reason);
  IndentReason(r.indented, static_cast<int>(sizeof r.indented), reason);
  int n = snprintf(r.reason, sizeof r.reason, MessageText(Msg::RejectEntry), badLine, place.line,
                   place.record, r.indented);
  if (n < 0) return Failed(RejectReasonFileName);
  // A reason too long for the entry keeps its start and still ends its line.
  if (n >= size) {
    n = size - 1;
    r.reason[n - 1] = '\n';
  }
  if (AppendToRunFile(r.err, r.reason, n) != 0) return Failed(RejectReasonFileName);
  ++r.count;
  return RejectResult::Rejected;
}

namespace {

// Characters a POSIX shell takes as they are in a word.
bool PlainWord(const char* word) {
  if (word[0] == '\0') return false;
  for (const char* p = word; *p != '\0'; ++p) {
    const char c = *p;
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       strchr("@%+=:,./_-", c) != nullptr;
    if (!plain) return false;
  }
  return true;
}

void SayPiece(const char* text, size_t length) { SAY(ReloadText, static_cast<int>(length), text); }

// One word of the command after a blank (none before the first): as it is when the shell
// takes it so, else in single quotation marks, each one inside written '\''.
void SayWord(const char* word, bool first = false) {
  if (!first) SayPiece(" ", 1);
  if (PlainWord(word)) {
    SayPiece(word, strlen(word));
    return;
  }
  if (word[0] == '\0') {
    SayPiece("\"\"", 2);
    return;
  }
  SayPiece("'", 1);
  for (const char* p = word; *p != '\0';) {
    const char* quote = strchr(p, '\'');
    const size_t n = quote != nullptr ? static_cast<size_t>(quote - p) : strlen(p);
    SayPiece(p, n);
    if (quote == nullptr) break;
    SayPiece("'\\''", 4);
    p = quote + 1;
  }
  SayPiece("'", 1);
}

void SayCommand(const ReloadCommand& c) {
  char option[64];
  SayWord(c.program, true);
  snprintf(option, sizeof option, "--encoding=%s", c.encoding);
  SayWord(option);
  if (c.csv) SayWord("--csv");
  if (c.header) SayWord("--header");
  if (c.delimiter == '	') SayWord("--delimiter=tab");
  if (c.delimiter != ',' && c.delimiter != '	') {
    snprintf(option, sizeof option, "--delimiter=%c", c.delimiter);
    SayWord(option);
  }
  if (c.dateFormat != nullptr) {
    snprintf(option, sizeof option, "--date-format=%s", c.dateFormat);
    SayWord(option);
  }
  if (c.maxErrors > 0) {
    snprintf(option, sizeof option, "--max-errors=%lld", c.maxErrors);
    SayWord(option);
  }
  // A user id that reads as an option would be taken for one.
  if (c.userId[0] == '-') SayWord("--");
  SayWord(c.userId);
  SayWord(c.passwordEmpty ? "" : "-");
  if (c.serviceName != nullptr) SayWord(c.serviceName);
  SayWord(c.tableName);
  SayWord(c.columnSpec);
  SayWord(RejectFileName);
  SayPiece("\n", 1);
}

}  // namespace

void SayRejects(const RejectFiles& r) {
  if (r.count == 0) return;
  SAY(RejectSummary, r.count);
  if (r.reload.program == nullptr) return;
  SAY(ReloadCommand);
  SayCommand(r.reload);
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
