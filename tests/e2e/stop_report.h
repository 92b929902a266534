// The texts of a load that stopped at a record, and of a check, as the tests expect them.
#pragma once

#include <regex>
#include <string>

namespace e2e {

// The line after the error line of a refused statement.
inline std::string StopReport(long long line, long long record, long long committed,
                              long long skip) {
  return std::to_string(line) + "行目（No" + std::to_string(record) + "）で停止しました。コミット済み：" +
         std::to_string(committed) + "件。続きから読み込むには --skip=" + std::to_string(skip) +
         " を指定してください。\n";
}

// `out` without a stop report (or the report after an interruption) as its last line, and without the line feed that ends a line
// of progress blocks before the error line; `out` unchanged when it has no stop report.
inline std::string WithoutStopReport(const std::string& out) {
  static const std::regex report(
      "[0-9]+行目（No[0-9]+）(で停止しました|まで読み込んで中断しました)。コミット済み：[0-9]+件。"
      "続きから読み込むには --skip=[0-9]+ を指定してください。\n");
  if (out.empty() || out.back() != '\n') return out;
  const size_t start = out.rfind('\n', out.size() - 2);
  const size_t from = start == std::string::npos ? 0 : start + 1;
  if (from == 0 || !std::regex_match(out.substr(from), report)) return out;
  std::string rest = out.substr(0, from);
  // "■\n" then the error line: the line feed only ends the blocks.
  const std::string blockLineEnd = "■\n";
  const size_t lineEnd = rest.find(blockLineEnd);
  if (lineEnd != std::string::npos) rest.erase(lineEnd + blockLineEnd.size() - 1, 1);
  return rest;
}

}  // namespace e2e
