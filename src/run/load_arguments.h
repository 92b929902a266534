#pragma once

namespace rowfeed {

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

}  // namespace rowfeed
