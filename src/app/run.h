#pragma once

namespace rowfeed {

// One run of the program: returns 0 for a complete load with a clean close (or for --help and
// --version), -1 otherwise. The secrets of argv were taken out before (app/secrets.h).
int RunRowfeed(int argc, char** argv);

}  // namespace rowfeed
