// The command line: options in front, then the positional arguments of the classic form.
#pragma once

#include <string>

namespace rowfeed {

// What the options ask for; every field keeps its default when its option is not given.
struct Options {
  const char* encoding = nullptr;    // --encoding: the CSV file's encoding; nullptr: the console's
  long long commitEvery = 1;         // --commit-every: records per transaction
  long long skip = 0;                // --skip: records passed over at the start of the file
  bool check = false;                // --check: run every statement, keep none
  long long maxErrors = 0;           // --max-errors: failing records rejected before a stop
  bool csv = false;                  // --csv: fields may be enclosed in '"' (RFC 4180)
  bool header = false;               // --header: the first record is the file's header
  char delimiter = ',';              // --delimiter: the byte between two fields
  const char* dateFormat = nullptr;  // --date-format: the to_date mask of the file's DATE values
};

enum class CommandLine {
  Load,     // the positional arguments follow (their count is not checked yet)
  Help,     // --help
  Version,  // --version
  Refused,  // a bad option: its message is printed
};

// Reads the options with getopt_long: GNU style, stopping at the first non-option, "--" ends
// them. *firstPositional is the index of the first positional argument in argv. Prints the
// refusal of a bad option and nothing else.
CommandLine ParseCommandLine(int argc, char** argv, Options& options, int* firstPositional);

enum class RunMode {
  ServiceGiven,    // argument count 7
  ServiceOmitted,  // argument count 6: the service name is empty
};

// The command line as typed: pointers into the argument vector.
struct LoadArguments {
  const char* userId = "";
  const char* password = "";
  const char* serviceName = "";
  const char* tableName = "";
  const char* columnSpec = "";
  const char* csvFileName = "";
  RunMode mode = RunMode::ServiceOmitted;
};

// Where the positional arguments start, found as ParseCommandLine finds it but silently: for
// the start-up, before anything may be printed. Bad options are passed over.
int FirstPositionalArgument(int argc, char** argv);

// Maps the positional arguments, argv[1] to argv[argc - 1], by the argument count (6 or 7,
// the program name counted) to `args`. The password and a service name that holds one are
// taken out of argv at start-up (app/secrets.h): the run uses those copies.
void MapArguments(int argc, char** argv, LoadArguments& args);

}  // namespace rowfeed
