// A request to stop, made by a signal and read by the phases at their safe points.
#pragma once

namespace rowfeed {

// True once a stop has been requested; it stays so for the rest of the run.
bool StopRequested();

}  // namespace rowfeed
