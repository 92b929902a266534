// What the unit, engine and end-to-end tests share: temporary folders and the description of
// the throwaway PostgreSQL server.
#pragma once

#include <map>
#include <string>

namespace testsupport {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Writes a file of these exact bytes into the folder; its path, or "" on failure.
  std::string Write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

// The server description that scripts/pg-test-server.sh writes: NAME=VALUE lines, a value bare
// or one single-quoted shell word.
struct ServerInfo {
  bool running = false;
  std::string why;  // when not running
  std::map<std::string, std::string> values;
  std::string Get(const std::string& name) const;
};
ServerInfo ReadServerInfo(const std::string& file);

// CI=true: a test server that is not there is a failure, never a skip.
bool UnderCi();

}  // namespace testsupport
