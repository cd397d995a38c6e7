// The admin listener against the private MariaDB: the health check of a server whose every
// part works, and the places of limited groups on the status page and in the scrape.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "admin/admin_listener.h"
#include "support/temp_dir.h"
#include "support/test_database.h"
#include "support/test_server.h"

namespace ludora {
namespace {

TEST(AdminHealth, AServerWhosePartsWorkIsHealthy) {
  testing::TempDir dir;
  Config config = testing::TestConfig(dir.Path());
  config.database = testing::ServerDatabaseConfig();
  std::filesystem::create_directories(dir.File("ftp"));
  config.store.root = dir.File("ftp");
  config.admin.listen = "127.0.0.1:0";
  testing::TestServer server(config);
  AdminListener admin(server.GetConfig().admin, "off", server.State().routes, server.State(),
                      server.Databases(), server.Store(), nullptr);
  std::string error;
  ASSERT_TRUE(admin.Start(&error)) << error;
  httplib::Client client("127.0.0.1", admin.Port());
  httplib::Result health = client.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "ok\n");
}

// Each limited group's places, paid, held (taken but unpaid) and free, as the database
// holds them; a group with more taken than places (lowered by its organiser) shows none
// free rather than a negative count.
TEST(AdminPlaces, TheStatusPageAndTheScrapeShowEachLimitedGroup) {
  testing::TempDir dir;
  Config config = testing::TestConfig(dir.Path());
  config.database = testing::ServerDatabaseConfig();
  config.admin.listen = "127.0.0.1:0";
  const std::string competition = "Race" + testing::UniqueSuffix();
  DbSession session = testing::OpenTestSession("competition");
  ASSERT_TRUE(session.Execute("INSERT INTO places (competitionname, enrollgroup, places, taken, "
                              "paid) VALUES (?, 'A', 10, 7, 4), (?, 'B', 2, 3, 3)",
                              {competition, competition}));
  testing::TestServer server(config);
  AdminListener admin(server.GetConfig().admin, "off", server.State().routes, server.State(),
                      server.Databases(), server.Store(), nullptr);
  std::string error;
  ASSERT_TRUE(admin.Start(&error)) << error;
  httplib::Client client("127.0.0.1", admin.Port());

  const httplib::Result status = client.Get("/status.json");
  ASSERT_TRUE(status);
  const nlohmann::json places = nlohmann::json::parse(status->body)["places"];
  nlohmann::json mine = nlohmann::json::array();
  for (const nlohmann::json& group : places) {
    if (group["competition"] == competition) mine.push_back(group);
  }
  EXPECT_EQ(mine, nlohmann::json::parse(
                      R"([{"competition":")" + competition +
                      R"(","group":"A","places":10,"paid":4,"held":3,"free":3},)"
                      R"({"competition":")" + competition +
                      R"(","group":"B","places":2,"paid":3,"held":0,"free":0}])"));

  const httplib::Result metrics = client.Get("/metrics");
  ASSERT_TRUE(metrics);
  for (const auto& [group, state, value] :
       {std::tuple{"A", "paid", 4}, {"A", "held", 3}, {"A", "free", 3}, {"B", "free", 0}}) {
    const std::string sample = "ludora_places{competition=\"" + competition + "\",group=\"" +
                               group + "\",state=\"" + state + "\"} " + std::to_string(value);
    EXPECT_NE(metrics->body.find(sample), std::string::npos) << sample;
  }
  const httplib::Result page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("<td>" + competition + "</td><td>A</td>"), std::string::npos);
  session.Execute("DELETE FROM places WHERE competitionname = ?", {competition});
}

}  // namespace
}  // namespace ludora
