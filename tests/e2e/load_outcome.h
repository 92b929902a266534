// One load into a table emptied first, and what it left: for the tests that compare a load
// with faults against a clean one.
#pragma once

#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

struct Outcome {
  Result run;
  std::string log;
  std::string rows;
};

// Loads in.csv of `dir` into `t` (emptied first) with `options` before the target's arguments.
inline Outcome Load(Target& db, const TempDir& dir, const std::string& t,
                    std::vector<std::string> options) {
  db.Exec("delete from " + t + ";");
  std::vector<std::string> args = db.Args(t, "all");
  options.insert(options.end(), args.begin(), args.end());
  Outcome o;
  o.run = RunRowfeed(dir.path(), options);
  o.log = ReadFile(dir / "rowfeed.log").value_or("<no log>");
  o.rows = db.Query("select * from " + t + " order by 1;");
  return o;
}

}  // namespace e2e
