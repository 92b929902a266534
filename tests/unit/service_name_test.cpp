// Which engine a service name reaches.
#include <gtest/gtest.h>

#include "db/client/backend.h"

namespace rowfeed::client {
namespace {

TEST(ServiceName, ChoosesTheEngine) {
  const struct {
    const char* service;
    bool postgres;
  } cases[] = {
      {"", false},
      {"rowfeed.db", false},
      {"/data/shop.db", false},
      {"file:shop.db", false},
      {"file:shop.db?mode=ro", false},  // an SQLite URI with parameters
      {"file:/data/a=b.db", false},
      {"postgresql://db.example:5432/shop", true},
      {"postgres://db.example/shop", true},
      {"host=db.example dbname=shop", true},
      {"dbname=shop", true},
      {"a=b.db", true},
      // A path is always SQLite's, '=' or not.
      {"/data/run=3/shop.db", false},
      {"./run=3/shop.db", false},
      {"../run=3/shop.db", false},
      {".hidden=1", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPostgresService(c.service), c.postgres) << c.service;
}

}  // namespace
}  // namespace rowfeed::client
