#include "db/client/bound_shape.h"

#include <string.h>

namespace rowfeed::client {

namespace {

// The text of `b` before value i (i == count: after the last), at `*from`.
int GapOf(const BoundStatement& b, int i, int* from) {
  const int start = i == 0 ? 0 : b.value[i - 1].offset + b.value[i - 1].length;
  *from = start;
  return (i < b.count ? b.value[i].offset : b.length) - start;
}

}  // namespace

void BoundShape::Take(const BoundStatement& b, const unsigned char* classes) {
  count_ = b.count;
  memcpy(classes_, classes, static_cast<size_t>(b.count));
  gaps_.clear();
  for (int i = 0; i <= b.count; ++i) {
    int from = 0;
    const int n = GapOf(b, i, &from);
    gaps_.append(b.sql + from, static_cast<size_t>(n));
    gapEnd_[i] = static_cast<int>(gaps_.size());
  }
}

bool BoundShape::Matches(const BoundStatement& b, const unsigned char* classes) const {
  if (b.count != count_ || memcmp(classes, classes_, static_cast<size_t>(count_)) != 0) {
    return false;
  }
  int at = 0;
  for (int i = 0; i <= count_; ++i) {
    int from = 0;
    const int n = GapOf(b, i, &from);
    if (n != gapEnd_[i] - at ||
        memcmp(b.sql + from, gaps_.data() + at, static_cast<size_t>(n)) != 0) {
      return false;
    }
    at = gapEnd_[i];
  }
  return true;
}

}  // namespace rowfeed::client
