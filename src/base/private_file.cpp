#include "base/private_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rowfeed {

// 0600, as psql keeps its history: what was loaded is no one else's to read. O_NOFOLLOW and
// O_NONBLOCK say again what O_EXCL already says, for any kernel that would not; the checks
// after it hold only for what was just made.
int CreatePrivateFile(const char* name) {
  const int fd = open(
      name, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

}  // namespace rowfeed
