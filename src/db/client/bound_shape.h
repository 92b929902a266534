// What a prepared statement's template follows from: a bound statement's text outside its
// values' tokens, and the class each value binds as (a backend's own numbering). Taken once,
// when a template is made; each statement after it is matched in place, nothing rebuilt.
#pragma once

#include <string>

#include "base/limits.h"
#include "db/client/backend.h"

namespace rowfeed::client {

class BoundShape {
 public:
  // The shape of `b`, whose value i binds as classes[i].
  void Take(const BoundStatement& b, const unsigned char* classes);
  bool Matches(const BoundStatement& b, const unsigned char* classes) const;

 private:
  int count_ = 0;
  unsigned char classes_[MaxColumns] = {};
  int gapEnd_[MaxColumns + 1] = {};  // in gaps_: the end of the text before value i, then the rest
  std::string gaps_;
};

}  // namespace rowfeed::client
