#include <stdio.h>

#include "app/run.h"
#include "app/secrets.h"
#include "app/start_up.h"
#include "base/interrupt.h"
#include "base/messages.h"

int main(int argc, char** argv) {
  // First of all: the password leaves the process list before any file or the locale is read.
  rowfeed::TakeCommandLineSecrets(argc, argv);
  rowfeed::OpenStandardDescriptors();
  rowfeed::InstallSignalHandlers();
  if (!rowfeed::SelectConsoleEncoding()) {
    fflush(stdout);
    return -1;
  }
  // Static storage: zero from the start, and only the pages a run uses become resident.
  static rowfeed::RunState run;
  int status = rowfeed::RunRowfeed(argc, argv, run);
  fflush(stdout);
  return status;  // -1 reaches the shell as 255
}
