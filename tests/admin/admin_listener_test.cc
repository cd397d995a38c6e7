// The admin listener through real HTTP: the health check names what fails, and the
// metrics count the protocol requests the server has served.
#include "admin/admin_listener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <string>

#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace ludora {
namespace {

using ::testing::HasSubstr;

TEST(AdminListener, HealthCheckNamesWhatFails) {
  testing::TempDir dir;
  Config config = testing::TestConfig(dir.Path());  // no database listens on its port
  config.admin.listen = "127.0.0.1:0";
  config.store.root = dir.File("ftp");  // not made yet
  testing::TestServer server(config);
  AdminListener admin(server.GetConfig().admin, server.State().routes, server.State(),
                      server.State().databases, server.State().store, nullptr);
  std::string error;
  ASSERT_TRUE(admin.Start(&error)) << error;
  httplib::Client client("127.0.0.1", admin.Port());
  httplib::Result health = client.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 503);
  EXPECT_EQ(health->body, "unhealthy: database,store\n");
}

TEST(AdminListener, MetricsCountTheRequestsServed) {
  testing::TempDir dir;
  Config config = testing::TestConfig(dir.Path());
  config.admin.listen = "127.0.0.1:0";
  std::filesystem::create_directories(dir.File("ftp"));
  config.store.root = dir.File("ftp");
  testing::TestServer server(config);
  AdminListener admin(server.GetConfig().admin, server.State().routes, server.State(),
                      server.State().databases, server.State().store, nullptr);
  std::string error;
  ASSERT_TRUE(admin.Start(&error)) << error;
  for (int i = 0; i < 3; ++i) testing::Get(server.Port(), "/protocol9picname&date=1&numnum=1&");
  testing::Get(server.Port(), "/nothing-here");
  server.Stop();

  httplib::Client client("127.0.0.1", admin.Port());
  httplib::Result metrics = client.Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->status, 200);
  EXPECT_THAT(metrics->get_header_value("Content-Type"), HasSubstr("version=0.0.4"));
  EXPECT_THAT(metrics->body,
              HasSubstr("ludora_requests_total{word=\"protocol9picname\",outcome=\"replied\"} 3\n"));
  EXPECT_THAT(metrics->body, HasSubstr("ludora_requests_total{word=\"\",outcome=\"closed\"} 1\n"));
  EXPECT_THAT(metrics->body,
              HasSubstr("ludora_request_duration_seconds_count{word=\"protocol9picname\"} 3\n"));
  EXPECT_THAT(metrics->body, HasSubstr("# TYPE ludora_connections_open gauge\n"));
  EXPECT_THAT(metrics->body, HasSubstr("ludora_build_info{version=\""));
}

}  // namespace
}  // namespace ludora
