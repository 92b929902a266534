// The command line: options in front, then the positional arguments of the classic form.
#pragma once

#include <string>

namespace rowfeed {

// What the options ask for; every field keeps its default when its option is not given.
struct Options {
  const char* encoding = nullptr;  // --encoding: the CSV file's encoding; nullptr: the console's
  long long commitEvery = 1;       // --commit-every: records per transaction
  long long skip = 0;              // --skip: records passed over at the start of the file
  bool check = false;              // --check: run every statement, keep none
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

// The command line as typed. All but the password point into the argument vector;
// the password is copied out so that its argument bytes can be overwritten.
struct LoadArguments {
  const char* userId = "";
  const char* password = "";
  const char* serviceName = "";
  const char* tableName = "";
  const char* columnSpec = "";
  const char* csvFileName = "";
  RunMode mode = RunMode::ServiceOmitted;
};

// Maps the positional arguments, argv[1] to argv[argc - 1], by the argument count (6 or 7,
// the program name counted) to `args`. The password is left to PasswordCopy.
void MapArguments(int argc, char** argv, LoadArguments& args);

// The password, copied out of the argument vector so that it leaves the process list;
// wiped when the copy goes.
class PasswordCopy {
 public:
  PasswordCopy() = default;
  PasswordCopy(const PasswordCopy&) = delete;
  PasswordCopy& operator=(const PasswordCopy&) = delete;
  ~PasswordCopy();
  // Copies the argument, overwrites it in argv and returns the copy (valid while this lives).
  const char* Take(char* argument);

 private:
  std::string text_;
};

}  // namespace rowfeed
