// Where a batch's COPY rows are split into several COPY statements: only where the server's
// cost of one statement's buffered rows outweighs the round trips of several.
#include <gtest/gtest.h>

#include "db/client/postgres_copy.h"

namespace rowfeed {
namespace {

TEST(CopyRuns, SplitOnlyWhereABatchIsAboutWhatTheServerBuffers) {
  struct Case {
    const char* name;
    long long rows;
    long long bytes;
    int expected;
  };
  const Case cases[] = {
      {"8 columns, N = 1000", 1000, 1000 * 75, 160},
      {"1 column, N = 1000", 1000, 1000 * 7, 160},
      // The server's buffer fills and is reused many times over: one statement costs less.
      {"8 columns, a batch the byte budget ends", 3542, 3542 * 75, 0},
      {"30 columns, N = 1000", 980, 980 * 300, 0},
      {"no more than one run's rows", 160, 160 * 7, 0},
      {"nothing yet", 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client::pg::CopyRunRows(c.rows, c.bytes), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace rowfeed
