// The admin listener through real HTTP: the health check names what fails, and the
// scrape counts the protocol requests served and parses with the Prometheus client's
// own parser.
#include "admin/admin_listener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/test_server.h"

namespace ludora {
namespace {

using ::testing::HasSubstr;

class AdminListenerTest : public ::testing::Test {
 protected:
  AdminListenerTest() {
    config_.admin.listen = "127.0.0.1:0";
    std::filesystem::create_directories(dir_.File("ftp"));
    config_.store.root = dir_.File("ftp");
  }
  // The listener beside a running test server.
  std::unique_ptr<AdminListener> StartAdmin(testing::TestServer& server) {
    auto admin = std::make_unique<AdminListener>(server.GetConfig().admin, "off",
                                                 server.State().routes, server.State(),
                                                 server.Databases(), server.Store(), nullptr);
    std::string error;
    EXPECT_TRUE(admin->Start(&error)) << error;
    return admin;
  }

  testing::TempDir dir_;
  Config config_ = testing::TestConfig(dir_.Path());  // no database listens on its port
};

TEST_F(AdminListenerTest, HealthCheckNamesWhatFails) {
  config_.store.root = dir_.File("missing");
  testing::TestServer server(config_);
  std::unique_ptr<AdminListener> admin = StartAdmin(server);
  httplib::Client client("127.0.0.1", admin->Port());
  httplib::Result health = client.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 503);
  EXPECT_EQ(health->body, "unhealthy: database,store\n");

  // Once the protocol port is closed, the listener is named too.
  server.Stop();
  health = client.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body, "unhealthy: listener,database,store\n");
}

// A balancer checks health every second or so for ever: its probes of the protocol port
// must not fill the error log, while a client that connects and leaves without a word is
// still logged.
TEST_F(AdminListenerTest, HealthChecksLeaveNoErrorEntry) {
  testing::TestServer server(config_);
  std::unique_ptr<AdminListener> admin = StartAdmin(server);
  httplib::Client client("127.0.0.1", admin->Port());
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(client.Get("/healthz"));
  { testing::TcpClient silent(server.Port()); }
  const std::string errors = dir_.File("log/loglogerr.txt");
  const auto entries = [&errors] {
    const std::string text = testing::ReadFile(errors);
    size_t count = 0;
    for (size_t at = text.find("ReadHeaderLine"); at != std::string::npos;
         at = text.find("ReadHeaderLine", at + 1)) {
      ++count;
    }
    return count;
  };
  for (int waited = 0; waited < 5000 && entries() == 0; waited += 20) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(entries(), 1u) << testing::ReadFile(errors);
}

TEST_F(AdminListenerTest, AddressesThatCannotServeAreRefusedWithTheirReason) {
  testing::TestServer server(config_);
  const struct {
    const char* listen;
    const char* error;
  } cases[] = {
      {"127.0.0.1", "admin.listen: no port in \"127.0.0.1\""},
      {"192.0.2.1:1970",
       "admin.listen: cannot listen on 192.0.2.1:1970: the address is not one of this "
       "machine's"},
  };
  for (const auto& c : cases) {
    AdminConfig admin_config{c.listen, ""};
    AdminListener admin(admin_config, "off", server.State().routes, server.State(),
                        server.Databases(), server.Store(), nullptr);
    std::string error;
    EXPECT_FALSE(admin.Start(&error)) << c.listen;
    EXPECT_EQ(error, c.error);
  }
}

// A page of another site that the operator opens may point its own host name at the
// listener's address (DNS rebinding): only requests naming the listener are answered.
TEST_F(AdminListenerTest, AnswersOnlyTheHostNamesThatNameIt) {
  config_.admin.allowed_hosts = "status.example.com";
  testing::TestServer server(config_);
  std::unique_ptr<AdminListener> admin = StartAdmin(server);
  const std::string port = std::to_string(admin->Port());
  const struct {
    const char* host;  // nullptr: no Host line at all
    bool answered;
  } cases[] = {
      {nullptr, true},  // HTTP/1.0 health checks send none
      {"127.0.0.1", true},
      {"127.0.0.1:PORT", true},
      {"localhost:PORT", true},
      {"LocalHost", true},
      {"status.example.com", true},
      {"evil.example.com:PORT", false},
      {"127.0.0.1.evil.example.com", false},
      {"status.example.com.evil", false},
  };
  for (const auto& c : cases) {
    std::string request = "GET /status.json HTTP/1.1\r\n";
    if (c.host != nullptr) {
      std::string host = c.host;
      if (const size_t at = host.find("PORT"); at != std::string::npos) host.replace(at, 4, port);
      request += "Host: " + host + "\r\n";
    }
    request += "\r\n";
    const testing::RawReply reply = testing::Exchange(admin->Port(), request);
    const std::string status = reply.bytes.substr(0, reply.bytes.find("\r\n"));
    EXPECT_EQ(status, c.answered ? "HTTP/1.1 200 OK" : "HTTP/1.1 421 Misdirected Request")
        << (c.host ? c.host : "(none)");
    if (!c.answered) {
      EXPECT_EQ(reply.bytes.find("uptime"), std::string::npos);
    }
  }
}

// Idle connections beyond the listener's bound give way, the longest waiting first: a
// health check still gets in.
TEST_F(AdminListenerTest, AHealthCheckGetsInWhenIdleConnectionsFillTheBound) {
  testing::TestServer server(config_);
  std::unique_ptr<AdminListener> admin = StartAdmin(server);
  std::vector<std::unique_ptr<testing::TcpClient>> idle;
  for (int i = 0; i < AdminListener::kMostConnections + 20; ++i) {
    idle.push_back(std::make_unique<testing::TcpClient>(admin->Port()));
  }
  const testing::RawReply health =
      testing::Exchange(admin->Port(), "GET /healthz HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(health.bytes.starts_with("HTTP/1.1 503 ")) << health.bytes;  // no database
  // The first ones waited longest and gave way.
  EXPECT_FALSE(idle.front()->ReadAll(5000).timed_out);
}

TEST_F(AdminListenerTest, ASecondListenerOnTheSamePortIsRefusedNamingIt) {
  testing::TestServer server(config_);
  std::unique_ptr<AdminListener> first = StartAdmin(server);
  AdminConfig second_config{"127.0.0.1:" + std::to_string(first->Port()), ""};
  AdminListener second(second_config, "off", server.State().routes, server.State(),
                       server.Databases(), server.Store(), nullptr);
  std::string error;
  EXPECT_FALSE(second.Start(&error));
  EXPECT_EQ(error, "admin.listen: 127.0.0.1:" + std::to_string(first->Port()) +
                       " is taken: another program (or another Ludora) listens there");
  // The first one still answers every request.
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(testing::Get(first->Port(), "/healthz").bytes.starts_with("HTTP/1.1 503"));
  }
}

// A scrape read with the Prometheus client's own parser: each sample's value by
// "name{labels}", the labels sorted. A scrape that does not parse fails the test.
std::map<std::string, double> ParsedScrape(const testing::TempDir& dir, int admin_port) {
  std::string parsed;
  std::string complaint;
  const int status = testing::RunToEnd(
      "/usr/bin/python3",
      {testing::SourceDir() + "/tests/admin/parse_scrape.py",
       "http://127.0.0.1:" + std::to_string(admin_port) + "/metrics"},
      dir.Path(), &parsed, &complaint);
  EXPECT_EQ(status, 0) << complaint;
  std::map<std::string, double> samples;
  std::istringstream lines(parsed);
  for (std::string line; std::getline(lines, line);) {
    const size_t space = line.rfind(' ');
    if (space != std::string::npos) samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return samples;
}

// The counters are the whole process's, shared with every other test in it, so the
// scrape is judged by how much each moved while this test's requests ran.
TEST_F(AdminListenerTest, ScrapeCountsRequestsAndParses) {
  testing::TestServer server(config_);
  std::unique_ptr<AdminListener> admin = StartAdmin(server);
  const std::map<std::string, double> before = ParsedScrape(dir_, admin->Port());
  for (int i = 0; i < 3; ++i) testing::Get(server.Port(), "/protocol9picname&date=1&numnum=1&");
  testing::Get(server.Port(), "/nothing-here");
  // No database listens: the catalogue word meets a failure, whatever it answers.
  testing::Get(server.Port(), "/?protocolcompetitionname=1&");
  server.Stop();

  httplib::Client client("127.0.0.1", admin->Port());
  httplib::Result metrics = client.Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->status, 200);
  EXPECT_THAT(metrics->get_header_value("Content-Type"), HasSubstr("version=0.0.4"));

  const std::map<std::string, double> after = ParsedScrape(dir_, admin->Port());
  const struct {
    const char* sample;
    double moved;
  } counted[] = {
      {"ludora_requests_total{outcome=\"replied\",word=\"protocol9picname\"}", 3},
      {"ludora_requests_total{outcome=\"closed\",word=\"\"}", 1},
      {"ludora_requests_total{outcome=\"error\",word=\"protocol9picname\"}", 0},
      {"ludora_requests_total{outcome=\"error\",word=\"protocolcompetitionname=\"}", 1},
      {"ludora_request_duration_seconds_count{word=\"protocol9picname\"}", 3},
      {"ludora_request_duration_seconds_bucket{le=\"+Inf\",word=\"protocol9picname\"}", 3},
      {"ludora_wechat_calls_total{result=\"ok\",service=\"login\"}", 0},
      {"ludora_payments_confirmed_total{source=\"notification\"}", 0},
      {"ludora_enrollments_stored_total{}", 0},
      {"ludora_log_entries_held_total{kind=\"socket\"}", 0},
      {"ludora_log_entries_held_total{kind=\"other\"}", 0},
  };
  for (const auto& c : counted) {
    ASSERT_TRUE(before.contains(c.sample) && after.contains(c.sample)) << c.sample;
    EXPECT_EQ(after.at(c.sample) - before.at(c.sample), c.moved) << c.sample;
  }
  EXPECT_EQ(after.at("ludora_connections_open{}"), 0);  // this server's own, all closed
  EXPECT_TRUE(after.contains("ludora_db_errors_total{}"));
  EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](const auto& sample) {
    return sample.first.starts_with("ludora_build_info{version=\"");
  }));
  // Every sent byte is counted: three replies at least.
  EXPECT_GE(after.at("ludora_sent_bytes_total{}") - before.at("ludora_sent_bytes_total{}"), 100);
}

}  // namespace
}  // namespace ludora
