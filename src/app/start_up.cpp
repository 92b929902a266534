#include "app/start_up.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace rowfeed {

void OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free descriptor: this one.
    const int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

int LockWorkingFolder() {
  // The folder rather than a lock file: nothing is left behind in it, and there is no name
  // that another user of a shared folder could plant first. The descriptor stays open (and
  // out of any child) for the life of the process.
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int rc;
  while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc == 0) return 0;
  const bool held = errno == EWOULDBLOCK;
  close(fd);
  return held ? -1 : 0;
}

}  // namespace rowfeed
