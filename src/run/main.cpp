/*
 * Selects the console encoding before the run, then returns the run's status.
 */
#include <stdio.h>

#include "run/messages.h"
#include "run/run.h"

int main(int argc, char** argv) {
  rowfeed::SelectConsoleEncoding();
  int status = rowfeed::RunRowfeed(argc, argv);
  fflush(stdout);
  return status;  // -1 reaches the shell as 255
}
