// What the process sets up for itself before the run: its standard descriptors and the lock
// that keeps a second run out of the working folder.
#pragma once

namespace rowfeed {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no file the
// run opens (a database connection, the log) can become the console.
void OpenStandardDescriptors();

// One run per working folder: an exclusive flock on the folder itself, held until the
// process ends however it ends (the kernel drops it). 0: held, or the folder cannot be
// locked at all (a file system without locks; the run goes on as it always did). -1:
// another process holds it.
int LockWorkingFolder();

}  // namespace rowfeed
