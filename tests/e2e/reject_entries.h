// rowfeed.err read back, for the tests of rejects and of the check.
#pragma once

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

namespace e2e {

// rowfeed.err's entries as the check prints the same failures ("<line>行目（No<record>）：
// <text>"), continuation lines indented as there. Adds a failure for a line that is neither an
// entry nor indented, and when the entries' lines in rowfeed.bad do not count 1, 2, ... (every
// record on one line).
inline std::string AsCheckLines(const std::string& entries) {
  static const std::regex entry(
      "^rowfeed.badの([0-9]+)行目（元の([0-9]+)行目、(No[0-9]+)）：(.*)$");
  std::string lines;
  int n = 0;
  for (size_t at = 0; at < entries.size();) {
    const size_t end = entries.find('\n', at);
    const std::string line = entries.substr(at, end - at);
    at = end == std::string::npos ? entries.size() : end + 1;
    std::smatch m;
    if (line.rfind("  ", 0) == 0 && n > 0) {
      lines += line + "\n";
      continue;
    }
    if (!std::regex_match(line, m, entry)) {
      ADD_FAILURE() << "not an entry: " << Printable(line);
      continue;
    }
    EXPECT_EQ(std::stoi(m[1]), ++n) << line;
    lines += m[2].str() + "行目（" + m[3].str() + "）：" + m[4].str() + "\n";
  }
  return lines;
}

}  // namespace e2e
