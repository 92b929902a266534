/*
 * Gives tests a temporary folder that cleans up after itself and parses the server description
 * into a map. Failures are reported by value, not thrown: an empty path, or a reason in
 * ServerInfo::why.
 */
#include "support.h"

#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace testsupport {

namespace {

// Returning 0 keeps nftw walking even when an entry could not be removed.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

// A value as the server script writes it: bare, or one single-quoted shell word.
std::string ShellWord(std::string v) {
  if (v.size() < 2 || v.front() != '\'' || v.back() != '\'') return v;
  v = v.substr(1, v.size() - 2);
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    // An apostrophe inside the word is written as four characters, so 'it'\''s' becomes it's; i
    // skips three and the loop the fourth.
    if (v.compare(i, 4, "'\\''") == 0) {
      out += '\'';
      i += 3;
    } else {
      out += v[i];
    }
  }
  return out;
}

}  // namespace

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/rowfeed-test.XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  // mkdtemp fills in the X's in place, hence the writable copy. On failure path_ stays empty and
  // the destructor removes nothing.
  if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
}

TempDir::~TempDir() {
  // FTW_DEPTH visits a folder after its contents, when it can be removed; FTW_PHYS keeps the walk
  // from following symbolic links out of it.
  if (!path_.empty()) nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
  const std::string file = *this / name;
  FILE* f = fopen(file.c_str(), "wb");
  if (f == nullptr) return "";
  const size_t written = fwrite(bytes.data(), 1, bytes.size(), f);
  // fclose flushes the buffer, so a write error may show only here.
  const bool closed = fclose(f) == 0;
  return written == bytes.size() && closed ? file : "";
}

std::string ServerInfo::Get(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() ? "" : it->second;
}

ServerInfo ReadServerInfo(const std::string& file) {
  ServerInfo info;
  std::ifstream in(file);
  if (!in) {
    info.why = "no server description at " + file +
               " (written by scripts/pg-test-server.sh, ctest's fixture pg_server_start)";
    return info;
  }
  std::string line;
  while (std::getline(in, line)) {
    // Only the first = splits: A=b=c gives A the value b=c.
    const size_t eq = line.find('=');
    if (eq != std::string::npos) info.values[line.substr(0, eq)] = ShellWord(line.substr(eq + 1));
  }
  if (info.Get("PGTEST_STATUS") != "running") {
    info.why = "status " + info.Get("PGTEST_STATUS") + ": " + info.Get("PGTEST_REASON");
    return info;
  }
  info.running = true;
  return info;
}

bool UnderCi() {
  const char* ci = getenv("CI");
  return ci != nullptr && strcmp(ci, "true") == 0;
}

}  // namespace testsupport
