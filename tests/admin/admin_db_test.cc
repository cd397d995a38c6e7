// The health check of a server whose every part works, against the private MariaDB.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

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

}  // namespace
}  // namespace ludora
