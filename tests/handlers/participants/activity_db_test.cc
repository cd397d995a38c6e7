// The activity records end to end: real server, real client, the private MariaDB's
// "competition" database. These tests own the onlinemarathon and location tables while
// they run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/test_database.h"
#include "support/test_server.h"

namespace ludora {
namespace {

using testing::Get;
using testing::RawReply;
using testing::Split;
using testing::TempDir;
using testing::TestServer;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

class ActivityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.database = testing::ServerDatabaseConfig();
    Run("DELETE FROM onlinemarathon");
    Run("DELETE FROM location");
  }

  void Run(const std::string& statement) {
    DbSession session = testing::OpenTestSession("competition");
    ASSERT_TRUE(session.Execute(statement).has_value()) << statement;
  }

  // Rows of a query, each as its columns joined with "|".
  std::vector<std::string> Rows(const std::string& statement) {
    DbSession session = testing::OpenTestSession("competition");
    std::vector<std::string> rows;
    const std::vector<DbRow> result = session.Query(statement).value();
    for (const DbRow& row : result) {
      std::string joined;
      for (size_t i = 0; i < row.size(); ++i) joined += (i ? "|" : "") + ColumnText(row, i);
      rows.push_back(joined);
    }
    return rows;
  }

  // The body of the reply to target; "<none>" when the server closed without a byte.
  std::string Body(const std::string& target) {
    RawReply reply = Get(server_.Port(), target);
    EXPECT_FALSE(reply.reset) << target;
    if (reply.bytes.empty()) return "<none>";
    return Split(reply.bytes).body;
  }

  TempDir dir_;
  Config config_ = testing::TestConfig(dir_.Path());
  TestServer server_{[this] {
    config_.database = testing::ServerDatabaseConfig();
    return config_;
  }()};
};

TEST_F(ActivityTest, StoresARunWithAMillisecondEndTime) {
  EXPECT_EQ(Body("/protocolonlinemarathon?oritime=01:02:03&oriMeters=42195%41&openid=oX'\"\\9&"),
            "{\"tip\":\"ok\"}");
  std::vector<std::string> rows = Rows("SELECT openid, distance, usetime, endtime FROM onlinemarathon");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_THAT(rows[0], MatchesRegex("oX'\"\\\\9\\|42195%41\\|01:02:03\\|[0-9]{17}"));
}

TEST_F(ActivityTest, StoresEveryFixInOrderWithValuesDecoded) {
  // The time is cut to 20 bytes as sent, before its escapes are decoded.
  EXPECT_EQ(Body("/protocolsavelocation?locate=3%30.1x120.2y2026-12-13%2010:00:00.123456zz"
                 "31'x121\\y1z31.5x121.0y9&openid=o%41B"),
            "{\"tip\":\"ok\"}");
  EXPECT_THAT(Rows("SELECT openid, latitude, longitude, time FROM location ORDER BY rowid"),
              ElementsAre("oAB|30.1|120.2|2026-12-13 10:00:0", "oAB|||", "oAB|31'|121\\|1",
                          "oAB|31.5|121.0|9"));
}

// One short request must not make hundreds of rows: a batch over the cap stores nothing.
TEST_F(ActivityTest, ABatchOverTheFixCapStoresNothing) {
  const auto batch = [](int fixes, const std::string& tail = "") {
    std::string locate;
    for (int i = 0; i < fixes; ++i) locate += "1x2y3z";
    return "/protocolsavelocation?locate=" + locate + tail + "&openid=o1";
  };
  const int cap = config_.limits.max_fixes_per_request;
  EXPECT_EQ(Body(batch(cap + 1)), "{\"tip\":\"error\"}");
  EXPECT_TRUE(Rows("SELECT openid FROM location").empty());
  // Empty fixes count too: each further "z" would be one more row.
  EXPECT_EQ(Body(batch(cap - 1, "zz")), "{\"tip\":\"error\"}");
  EXPECT_TRUE(Rows("SELECT openid FROM location").empty());
  EXPECT_EQ(Body(batch(cap)), "{\"tip\":\"ok\"}");
  EXPECT_EQ(Rows("SELECT openid FROM location").size(), static_cast<size_t>(cap));
}

TEST_F(ActivityTest, MissingKeysCloseAndEmptyValuesAreErrors) {
  struct Case {
    std::string target;
    std::string body;
  };
  const Case cases[] = {
      {"/protocolonlinemarathon?oritime=&openid=o1", "<none>"},  // oriMeters missing
      {"/protocolonlinemarathon?oritime=1&oriMeters=2", "<none>"},
      {"/protocolonlinemarathon?oritime=&oriMeters=2&openid=o1", "{\"tip\":\"error\"}"},
      {"/protocolonlinemarathon?oritime=1&oriMeters=2&openid=", "{\"tip\":\"error\"}"},
      {"/protocolsavelocation?openid=o1", "<none>"},
      {"/protocolsavelocation?locate=1x2y3z", "<none>"},
      {"/protocolsavelocation?locate=&openid=o1", "{\"tip\":\"error\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(Body(c.target), c.body) << c.target;
  EXPECT_TRUE(Rows("SELECT * FROM onlinemarathon").empty());
  EXPECT_TRUE(Rows("SELECT * FROM location").empty());
}

TEST_F(ActivityTest, AFailedInsertIsReportedAndStoresNothing) {
  const std::string too_long(100, '9');  // wider than the distance and latitude columns
  EXPECT_EQ(Body("/protocolonlinemarathon?oritime=1&oriMeters=" + too_long + "&openid=o1"),
            "{\"tip\":\"error\"}");
  EXPECT_EQ(Body("/protocolsavelocation?locate=1x2y3z" + too_long + "x2y3&openid=o1"),
            "{\"tip\":\"error\"}");
  EXPECT_TRUE(Rows("SELECT * FROM onlinemarathon").empty());
  EXPECT_TRUE(Rows("SELECT * FROM location").empty());
}

// The table is checked only after a failed insert, yet a missing table still gets no
// answer at all, while the server's pooled session goes on serving once it is back.
TEST_F(ActivityTest, MissingTableClosesWithoutReply) {
  const std::pair<const char*, const char*> cases[] = {
      {"onlinemarathon", "/protocolonlinemarathon?oritime=1&oriMeters=2&openid=o1"},
      {"location", "/protocolsavelocation?locate=1x2y3z&openid=o1"},
  };
  for (const auto& [table, target] : cases) {
    Run(std::string("RENAME TABLE ") + table + " TO away_" + table);
    RawReply reply = Get(server_.Port(), target);
    Run(std::string("RENAME TABLE away_") + table + " TO " + table);
    EXPECT_EQ(reply.bytes, "") << target;
    EXPECT_FALSE(reply.reset) << target;
    EXPECT_EQ(Body(target), "{\"tip\":\"ok\"}") << target;
  }
}

TEST_F(ActivityTest, UnreachableDatabaseClosesWithoutReply) {
  Config config = testing::TestConfig(dir_.Path());  // its database port has no server
  TestServer server(config);
  for (const char* target : {"/protocolonlinemarathon?oritime=1&oriMeters=2&openid=o1",
                             "/protocolsavelocation?locate=1x2y3z&openid=o1"}) {
    RawReply reply = Get(server.Port(), target);
    EXPECT_EQ(reply.bytes, "") << target;
  }
}

}  // namespace
}  // namespace ludora
