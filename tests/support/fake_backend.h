// A scripted backend in place of the engines: a test says what each call answers ("Execute
// fails on call 3 with text X", "the query returns these rows") and reads back what was sent.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/client/backend.h"

namespace testsupport {

struct FakeScript {
  // ---- what the backend answers
  std::string openError;      // non-empty: Open fails with this text
  int failExecuteOnCall = 0;  // 1-based; 0: every Execute succeeds
  std::string executeError = "execute failed";
  std::string queryError;  // non-empty: Query fails with this text
  int fieldCount = 2;
  std::vector<std::vector<std::string>> rows;  // what the query returns
  std::string closeError;                      // non-empty: Close fails with this text

  // ---- what the program did
  std::vector<std::string> executed;  // every Execute text, the failed one included
  std::vector<std::string> queries;
  int opens = 0;
  int closes = 0;
};

// Makes every later ODatabase::Open use a fake backend that follows `script` (which must
// outlive it); UseEngines() restores the real ones.
void UseFakeBackend(FakeScript& script);
// One fake backend that follows `script` (which must outlive it).
std::unique_ptr<rowfeed::client::Backend> MakeFakeBackend(FakeScript& script);
void UseEngines();

}  // namespace testsupport
