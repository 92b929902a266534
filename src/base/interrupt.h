// A request to stop, made by a signal and read by the phases at their safe points.
#pragma once

namespace rowfeed {

// SIGINT, SIGTERM and SIGHUP ask the run to stop. A signal of the same kind within one second
// of the first is the same request (timeout(1) and a terminal send it twice at once); one
// after that ends the process at once. A signal that was ignored when the program started (nohup, a
// background job) stays ignored. SIGPIPE and SIGXFSZ are ignored: a console that went away or a
// file size limit is a failed write, told by its return value, never the end of the process.
void InstallSignalHandlers();

// True once a stop has been requested; it stays so for the rest of the run.
bool StopRequested();

}  // namespace rowfeed
