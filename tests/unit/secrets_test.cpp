// The password taken out of the command line: where a service name holds one, and the
// argument area left behind.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "app/secrets.h"
#include "db/client/backend.h"

namespace rowfeed {
namespace {

// The service name with every password cut out, as the process list shows it.
std::string Cut(std::string s) {
  const client::CutSecrets cut = client::EngineFor(s.c_str()).cutSecretsFromServiceName;
  if (cut != nullptr) cut(&s[0]);
  return s.c_str();
}

TEST(ServicePassword, FoundWhereLibpqReadsIt) {
  const struct {
    const char* service;
    const char* shown;
  } cases[] = {
      {"postgresql://u:s3cret@db.example:5432/shop", "postgresql://u:@db.example:5432/shop"},
      {"postgres://u:s3cret@db.example/shop", "postgres://u:@db.example/shop"},
      {"postgresql://u@db.example/shop", "postgresql://u@db.example/shop"},
      {"postgresql://u:@db.example/shop", "postgresql://u:@db.example/shop"},
      {"postgresql://u:p?w@h/db", "postgresql://u:@h/db"},  // '?' inside the userinfo
      {"postgresql://h/db?password=s3cret", "postgresql://h/db?password="},
      {"postgresql://h/db?sslmode=disable&password=s3cret&application_name=x",
       "postgresql://h/db?sslmode=disable&password=&application_name=x"},
      {"postgresql://u:one@h/db?password=two", "postgresql://u:@h/db?password="},
      {"host=h password=s3cret dbname=d", "host=h  dbname=d"},
      {"host=h password = s3cret dbname=d", "host=h  dbname=d"},
      {"password='top secret' dbname=d", " dbname=d"},
      {"password='it\\'s' dbname=d", " dbname=d"},
      {"password=a\\ b dbname=d", " dbname=d"},
      {"password=one host=h password=two", " host=h "},
      {"host=h passwords=x dbname=d", "host=h passwords=x dbname=d"},
      {"host=h dbname=password", "host=h dbname=password"},
      {"host=h password=", "host=h password="},
      // What libpq decodes: a percent-encoded name or value, '/' and '@' in the userinfo.
      {"postgresql://h/db?passwor%64=s3cret", "postgresql://h/db?passwor%64="},
      {"postgresql://h/db?%70assword=s3cret&port=5", "postgresql://h/db?%70assword=&port=5"},
      {"postgresql://u:Hun%2Fter%40x@h/db", "postgresql://u:@h/db"},
      {"postgresql://h/db?password=Hunter%322", "postgresql://h/db?password="},
      // libpq cannot parse it (the logon then refuses it): what looks like a password goes.
      {"postgresql://h/db?password=Hunter%zz2Secret", "postgresql://h/db?password="},
      {"PASSWORD=s3cret host=h", " host=h"},  // libpq refuses it, but only later
      {"postgresql://h/db?Password=s3cret", "postgresql://h/db?Password="},
      // Where the cut cannot be sure what libpq reads: the whole name is cleared.
      {"postgresql://alice:Alice/S3cret-pw@h/db", ""},  // libpq: host alice, port "Alice"
      {"postgresql://alice:Alice@S3cret-pw@h/db", ""},  // libpq: host "S3cret-pw@h"
      {"postgresql://db.example/a:b@c", ""},            // '@' after '/'
      {"postgresql://alice:S3cret/db", ""},
      {"postgresql://h/db?password=a&b", ""},
      {"password=Alice S3cret-pw host=h", ""},
      {"host=h password='unterminated dbname=d", ""},
      {"host=h password=x dbname", ""},
      // Irregular, but nothing of a password in it: libpq refuses it at the logon.
      {"postgresql://h:5432,[::1]:5433/db?sslmode=disable&x",
       "postgresql://h:5432,[::1]:5433/db?sslmode=disable&x"},
      {"host=h dbname", "host=h dbname"},
  };
  for (const auto& c : cases) EXPECT_EQ(Cut(c.service), c.shown) << c.service;
}

// One call per process (the copies are the program's own): the argument vector of a run
// with both a password argument and a password in the service name.
TEST(CommandLineSecrets, CopiedThenCutWithoutShowingTheirLength) {
  const std::vector<std::string> typed = {
      "rowfeed", "--skip=1", "scott", "tiger9", "postgresql://scott:pw77@h/db",
      "T",       "all",      "in.csv"};
  std::string area;
  for (const std::string& a : typed) area += a + '\0';
  std::vector<char> bytes(area.begin(), area.end());
  std::vector<char*> argv;
  for (size_t at = 0; at < bytes.size(); at += strlen(&bytes[at]) + 1) argv.push_back(&bytes[at]);
  argv.push_back(nullptr);

  TakeCommandLineSecrets(static_cast<int>(typed.size()), argv.data());

  ASSERT_NE(TakenPassword(), nullptr);
  EXPECT_STREQ(TakenPassword(), "tiger9");
  ASSERT_NE(TakenServiceName(), nullptr);
  EXPECT_STREQ(TakenServiceName(), "postgresql://scott:pw77@h/db");
  bool password = true;
  EXPECT_FALSE(SecretTooLong(&password));
  // The program reads the arguments on, without the secrets.
  const std::vector<std::string> now = {
      "rowfeed", "--skip=1", "scott", "", "postgresql://scott:@h/db", "T", "all", "in.csv"};
  for (size_t i = 0; i < now.size(); ++i) EXPECT_STREQ(argv[i], now[i].c_str()) << i;
  // The area: one title, zeroes, and a last byte that is not NUL.
  const std::string title = "rowfeed --skip=1 scott  postgresql://scott:@h/db T all in.csv";
  std::string shown(bytes.begin(), bytes.end());
  EXPECT_EQ(shown.substr(0, title.size() + 1), title + '\0');
  EXPECT_EQ(shown.substr(title.size() + 1, shown.size() - title.size() - 2),
            std::string(shown.size() - title.size() - 2, '\0'));
  EXPECT_EQ(shown.back(), ' ');

  WipeSecrets();
  EXPECT_EQ(TakenPassword()[0], '\0');
  EXPECT_EQ(TakenServiceName()[0], '\0');
}

}  // namespace
}  // namespace rowfeed
