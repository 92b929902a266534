// How a phase hands back to the run sequence, which alone prints the error line and runs the
// close sequences.
#pragma once

namespace rowfeed {

enum class Ending {
  Continue,              // the phase succeeded: the run goes on
  Stop,                  // the phase printed its message: the run ends, nothing is closed
  ErrorLine,             // the error line, then the run ends, nothing is closed
  CloseAll,              // the phase printed its message: CloseAll, then the run ends
  ErrorLineCloseAll,     // the error line, CloseAll, then the run ends
  Interrupted,           // a stop request ended the load after a statement that ran: the
                         // interruption message, where it stopped, CloseAll, then the run ends
  StopReport,            // a load stopped at a record it could not run (its message printed):
                         // the stop report, CloseAll, then the run ends
  ErrorLineStopReport,   // a load stopped at a record the engine refused: the error line on a
                         // line of its own, the stop report, CloseAll, then the run ends
  ErrorLineDoubtReport,  // a load lost its connection with records whose commit is unknown:
                         // the error line, the report in doubt, CloseAll, then the run ends
};

}  // namespace rowfeed
