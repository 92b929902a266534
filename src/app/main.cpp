#include <stdio.h>

#include "app/run.h"
#include "base/messages.h"

int main(int argc, char** argv) {
  rowfeed::SelectConsoleEncoding();
  int status = rowfeed::RunRowfeed(argc, argv);
  fflush(stdout);
  return status;  // -1 reaches the shell as 255
}
