// The texts of a load that stopped at a record, and of a check, as the tests expect them.
#pragma once

#include <regex>
#include <string>

namespace e2e {

// The line after the error line of a refused statement.
inline std::string StopReport(long long line, long long record, long long committed,
                              long long skip) {
  return std::to_string(line) + "行目（No" + std::to_string(record) +
         "）で停止しました。コミット済み：" + std::to_string(committed) +
         "件。続きから読み込むには --skip=" + std::to_string(skip) + " を指定してください。\n";
}

// `out` without a stop report (or the report after an interruption) as its last line, and without
// the line feed that ends a line of progress blocks before the error line; `out` unchanged when it
// has no stop report.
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

// The report after a lost connection: records a to b (lines la to lb) in doubt, then how to
// resume either way and how to tell which (`query` "": look for the last record's row).
inline std::string DoubtReport(long long la, long long lb, long long a, long long b,
                               long long committed, const std::string& query) {
  std::string s = a == b ? std::to_string(la) + "行目（No" + std::to_string(a)
                         : std::to_string(la) + "行目～" + std::to_string(lb) + "行目（No" +
                               std::to_string(a) + "～No" + std::to_string(b);
  s += "）は、接続が切れたためコミットされたかどうか分かりません。確かにコミット済み：" +
       std::to_string(committed) + "件。\n";
  s += "No" + std::to_string(b) + "の行が表にあれば --skip=" + std::to_string(b) +
       "、なければ --skip=" + std::to_string(a - 1) + " を指定して続きを読み込んでください。\n";
  if (query.empty()) {
    s += "確かめるには、rowfeed.logの最後の文（No" + std::to_string(b) +
         "）が入れる行が表にあるかを調べてください。\n";
  } else {
    s += "確かめるには、サーバーに接続できるようになってから次を実行してください（committedならコミ"
         "ット済み）：" +
         query + "\n";
  }
  return s;
}

// The query a report in doubt prints to settle it (schema and argument type named, so that no
// other role's function answers it); "" when `out` holds none.
inline std::string DoubtQueryIn(const std::string& out) {
  static const std::regex query("SELECT pg_catalog\\.txid_status\\([0-9]+::pg_catalog\\.int8\\);");
  std::smatch m;
  return std::regex_search(out, m, query) ? m.str(0) : "";
}

// `out` without the report in doubt as its last lines (three, or four when the server changed);
// unchanged when it has none.
inline std::string WithoutDoubtReport(const std::string& out) {
  static const std::regex report(
      "[0-9]+行目(～[0-9]+行目)?（No[0-9]+(～No[0-9]+)?"
      "）は、接続が切れたためコミットされたかどうか分かりま"
      "せん。確かにコミット済み：[0-9]+件。\n"
      "No[0-9]+の行が表にあれば --skip=[0-9]+、なければ --skip=[0-9]+ "
      "を指定して続きを読み込んでくだ"
      "さい。\n確かめるには、[^\n]*\n"
      "(ただし接続し直したサーバーは[^\n]*\n)?");
  std::smatch m;
  if (!std::regex_search(out, m, report) || m.suffix().length() != 0) return out;
  std::string rest = out.substr(0, static_cast<size_t>(m.position(0)));
  const std::string blockLineEnd = "■\n";
  const size_t lineEnd = rest.find(blockLineEnd);
  if (lineEnd != std::string::npos) rest.erase(lineEnd + blockLineEnd.size() - 1, 1);
  return rest;
}

}  // namespace e2e
