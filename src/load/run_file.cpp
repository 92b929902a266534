#include "load/run_file.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/private_file.h"

namespace rowfeed {

FileReset ResetRunFile(const RunFile& f) {
  if (unlink(f.name) == 0 || errno == ENOENT) return FileReset::Done;
  // Linux says EISDIR for a directory; POSIX allows EPERM as well.
  struct stat info;
  if (lstat(f.name, &info) == 0 && S_ISDIR(info.st_mode)) return FileReset::IsFolder;
  return FileReset::NotRemoved;
}

int AppendToRunFile(RunFile& f, const char* bytes, int length) {
  if (length < 0) return -1;
  if (f.fd < 0) {
    f.fd = CreatePrivateFile(f.name);
    if (f.fd < 0) return -1;
  }
  // One write: a short one (a full disk, a file size limit) is a failure, not to be finished.
  ssize_t wrote;
  do {
    wrote = write(f.fd, bytes, static_cast<size_t>(length));
  } while (wrote < 0 && errno == EINTR);
  if (wrote > 0) f.end += wrote;
  return wrote == length ? 0 : -1;
}

int CloseRunFile(RunFile& f) {
  if (f.fd < 0) return 0;
  const int rc = close(f.fd);
  f.fd = -1;
  f.end = 0;
  return rc == 0 ? 0 : -1;
}

int CutRunFile(RunFile& f, long long end) {
  if (f.fd < 0) return end == 0 ? 0 : -1;
  if (ftruncate(f.fd, static_cast<off_t>(end)) != 0) return -1;
  f.end = end;
  return 0;
}

}  // namespace rowfeed
