#include "app/start_up.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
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

const char FolderLockName[] = ".rowfeed.lock";

namespace {

// The process that holds the lock, as the kernel tells it; 0 when none does any more.
pid_t LockHolder(int fd) {
  struct flock probe;
  memset(&probe, 0, sizeof probe);
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return 0;
  // A holder in another PID namespace is told as 0, yet the lock is held.
  return probe.l_pid > 0 ? probe.l_pid : -1;
}

// The owner of /proc/PID is root for a process that is not dumpable (a run holding a
// password), so the effective uid comes from its status instead.
bool OwnedByMe(pid_t pid) {
  char path[32];
  snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char status[4096];
  ssize_t n;
  while ((n = read(fd, status, sizeof status - 1)) < 0 && errno == EINTR) {
  }
  close(fd);
  if (n <= 0) return false;
  status[n] = '\0';
  const char* line = strstr(status, "\nUid:");
  unsigned long real = 0;
  unsigned long effective = 0;
  return line != nullptr && sscanf(line + 5, "%lu %lu", &real, &effective) == 2 &&
         effective == static_cast<unsigned long>(geteuid());
}

}  // namespace

FolderLock LockWorkingFolder(int* holder) {
  *holder = 0;
  // The descriptor stays open (and out of any child) for the life of the process: closing
  // any descriptor of the file would drop the lock.
  const int fd = open(FolderLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A name there that cannot be opened as the lock (a link, a folder, a socket, a file the
    // user may not write) is someone's, not a folder without locks: the run would go on
    // unlocked.
    const int error = errno;
    struct stat info;
    if (error == ELOOP ||
        (lstat(FolderLockName, &info) == 0 && (error == EACCES || !S_ISREG(info.st_mode)))) {
      return FolderLock::NotOwnFile;
    }
    return FolderLock::Unavailable;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      (info.st_uid != geteuid() && geteuid() != 0)) {
    close(fd);
    return FolderLock::NotOwnFile;
  }
  // The holder may end between the refused lock and the question who holds it: ask again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    int rc;
    while ((rc = fcntl(fd, F_SETLK, &lock)) != 0 && errno == EINTR) {
    }
    if (rc == 0) return FolderLock::Held;
    if (errno != EACCES && errno != EAGAIN) {  // ENOLCK: a file system without locks
      close(fd);
      return FolderLock::Unavailable;
    }
    const pid_t pid = LockHolder(fd);
    if (pid == 0) continue;
    close(fd);
    if (pid < 0 || !OwnedByMe(pid)) return FolderLock::InUseByOther;
    *holder = static_cast<int>(pid);
    return FolderLock::InUse;
  }
  close(fd);
  return FolderLock::InUseByOther;
}

}  // namespace rowfeed
