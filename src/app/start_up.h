// What the process sets up for itself before the run: its standard descriptors and the lock
// that keeps a second run out of the working folder.
#pragma once

namespace rowfeed {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no file the
// run opens (a database connection, the log) can become the console.
void OpenStandardDescriptors();

// The lock file that keeps a second run out of the working folder; never removed, so that
// two runs always lock the same file.
extern const char FolderLockName[];

enum class FolderLock {
  Held,          // this process holds it until it ends, however it ends (the kernel drops it)
  Unavailable,   // the folder cannot be locked (not writable for the user, no locks on its
                 // file system): the run goes on as it always did; it can write nothing there
  InUse,         // another process holds it: *holder is its process id
  InUseByOther,  // held by another user's process, or by one this process cannot see
  NotOwnFile,    // the name is not a regular file of the user's (a link, a folder, another
                 // user's file): someone else's lock
};

// One run per working folder: an fcntl write lock on FolderLockName, created 0600 and opened
// without following a link. Only who may write the file can lock it, so a user who can merely
// read the folder can no longer keep its owner out.
FolderLock LockWorkingFolder(int* holder);

}  // namespace rowfeed
