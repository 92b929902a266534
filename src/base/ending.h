// How a phase hands back to the run sequence, which alone prints the error line, closes and
// reports. Three choices a phase makes apart: whether the connection's error line is due, what
// is closed, and which report follows; or that the run goes on.
#pragma once

namespace rowfeed {

struct Ending {
  enum class Report : unsigned char {
    None,
    Stop,       // a load stopped at a record: where, what is committed, the --skip to resume
    Doubt,      // a load lost its connection with records whose commit is unknown
    Interrupt,  // a stop request ended the load after a statement that ran
  };
  bool goesOn;     // the phase succeeded: the run goes on
  bool errorLine;  // the connection's error text on a line of its own
  bool closeAll;   // the result set, the session and the connection are closed
  Report report;

  // The phase succeeded.
  static const Ending Continue;
  // The phase printed its message: the run ends, nothing is closed.
  static const Ending Stop;
  // The error line, then the run ends, nothing is closed.
  static const Ending ErrorLine;
  // The phase printed its message: everything is closed.
  static const Ending CloseAll;
  static const Ending ErrorLineCloseAll;
  // The interruption message, where it stopped; everything is closed.
  static const Ending Interrupted;
  // A load stopped at a record it could not run (its message printed).
  static const Ending StopReport;
  // A load stopped at a record the engine refused.
  static const Ending ErrorLineStopReport;
  // A load lost its connection with records whose commit is unknown.
  static const Ending ErrorLineDoubtReport;

  constexpr bool operator==(const Ending& o) const {
    return goesOn == o.goesOn && errorLine == o.errorLine && closeAll == o.closeAll &&
           report == o.report;
  }
  constexpr bool operator!=(const Ending& o) const { return !(*this == o); }
};

constexpr Ending Ending::Continue{true, false, false, Report::None};
constexpr Ending Ending::Stop{false, false, false, Report::None};
constexpr Ending Ending::ErrorLine{false, true, false, Report::None};
constexpr Ending Ending::CloseAll{false, false, true, Report::None};
constexpr Ending Ending::ErrorLineCloseAll{false, true, true, Report::None};
constexpr Ending Ending::Interrupted{false, false, true, Report::Interrupt};
constexpr Ending Ending::StopReport{false, false, true, Report::Stop};
constexpr Ending Ending::ErrorLineStopReport{false, true, true, Report::Stop};
constexpr Ending Ending::ErrorLineDoubtReport{false, true, true, Report::Doubt};

}  // namespace rowfeed
