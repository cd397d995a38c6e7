// The client behind a proxy: PROXY headers and X-Real-IP read strictly, and believed
// only from a trusted proxy, through the real server and its request log.
#include "server/proxy_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace ludora {
namespace {

using testing::TempDir;
using testing::TestServer;
using ::testing::HasSubstr;
using ::testing::Not;

std::string V2(unsigned char command, unsigned char family, const std::string& payload) {
  std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
  header += static_cast<char>(0x20 | command);
  header += static_cast<char>(family);
  header += static_cast<char>(payload.size() >> 8);
  header += static_cast<char>(payload.size() & 0xFF);
  return header + payload;
}

// 203.0.113.7:51000 to 10.0.0.1:1968, addresses and ports in network order.
const std::string kTcp4Payload("\xCB\x00\x71\x07\x0A\x00\x00\x01\xC7\x38\x07\xB0", 12);

TEST(ProxyHeader, ReadsVersionOneAndTwoAndRefusesTheRest) {
  const struct {
    const char* why;
    std::string bytes;
    ProxyHeaderResult result;
    size_t length;
    std::string client;  // "" when the header names nobody
  } cases[] = {
      {"v1 TCP4", "PROXY TCP4 203.0.113.7 10.0.0.1 51000 1968\r\nGET /", ProxyHeaderResult::kRead,
       44, "203.0.113.7:51000"},
      {"v1 UNKNOWN", "PROXY UNKNOWN\r\nGET /", ProxyHeaderResult::kRead, 15, ""},
      {"v1 TCP6", "PROXY TCP6 ::1 ::1 5 6\r\n", ProxyHeaderResult::kRead, 24, ""},
      {"v1 cut short", "PROXY TCP4 203.0.1", ProxyHeaderResult::kIncomplete, 0, ""},
      {"v1 start only", "PRO", ProxyHeaderResult::kIncomplete, 0, ""},
      {"no header", "GET /protocolonejpg= HTTP/1.0\r\n", ProxyHeaderResult::kInvalid, 0, ""},
      {"v1 bad address", "PROXY TCP4 203.0.113 10.0.0.1 1 2\r\n", ProxyHeaderResult::kInvalid, 0, ""},
      {"v1 bad port", "PROXY TCP4 1.2.3.4 5.6.7.8 70000 2\r\n", ProxyHeaderResult::kInvalid, 0, ""},
      {"v1 too few words", "PROXY TCP4 1.2.3.4\r\n", ProxyHeaderResult::kInvalid, 0, ""},
      {"v1 never ends", "PROXY TCP4 " + std::string(120, '1'), ProxyHeaderResult::kInvalid, 0, ""},
      {"v2 TCP4", V2(1, 0x11, kTcp4Payload) + "GET", ProxyHeaderResult::kRead, 28,
       "203.0.113.7:51000"},
      {"v2 LOCAL", V2(0, 0x00, ""), ProxyHeaderResult::kRead, 16, ""},
      {"v2 with extra bytes", V2(1, 0x11, kTcp4Payload + "tlv"), ProxyHeaderResult::kRead, 31,
       "203.0.113.7:51000"},
      {"v2 cut short", V2(1, 0x11, kTcp4Payload).substr(0, 20), ProxyHeaderResult::kIncomplete, 0,
       ""},
      {"v2 bad command", V2(7, 0x11, kTcp4Payload), ProxyHeaderResult::kInvalid, 0, ""},
      {"v2 too long", V2(1, 0x11, std::string(2000, 'x')), ProxyHeaderResult::kInvalid, 0, ""},
  };
  for (const auto& c : cases) {
    size_t length = 0;
    CSocketAddress client("1.1.1.1", 1);
    EXPECT_EQ(ReadProxyHeader(c.bytes, 1000, &length, &client), c.result) << c.why;
    EXPECT_EQ(length, c.length) << c.why;
    const std::string named = client.DottedAddress() + ":" + std::to_string(client.Port());
    EXPECT_EQ(named, c.client.empty() ? "1.1.1.1:1" : c.client) << c.why;
  }
}

TEST(RealClient, ReadsXRealIpAndPortInAnyCase) {
  const struct {
    const char* block;
    std::optional<std::string> client;
  } cases[] = {
      {"GET / HTTP/1.0\r\nHost: x\r\nX-Real-IP: 203.0.113.7\r\nX-Real-Port: 51000\r\n\r\n",
       "203.0.113.7:51000"},
      {"GET / HTTP/1.0\r\nx-real-ip:203.0.113.7\r\n\r\n", "203.0.113.7:0"},
      {"GET / HTTP/1.0\r\nX-Real-IP: 203.0.113.7, 10.0.0.1\r\n\r\n", std::nullopt},
      {"GET / HTTP/1.0\r\nX-Real-IP: 2001:db8::1\r\n\r\n", std::nullopt},
      {"GET / HTTP/1.0\r\nX-Forwarded-For: 203.0.113.7\r\n\r\n", std::nullopt},
      {"GET / HTTP/1.0\r\n\r\nX-Real-IP: 203.0.113.7\r\n", std::nullopt},  // past the block
      {"GET /?X-Real-IP: 203.0.113.7 HTTP/1.0\r\n\r\n", std::nullopt},      // in the line
  };
  for (const auto& c : cases) {
    const std::optional<CSocketAddress> client = RealClient(c.block);
    ASSERT_EQ(client.has_value(), c.client.has_value()) << c.block;
    if (client) {
      EXPECT_EQ(client->DottedAddress() + ":" + std::to_string(client->Port()), *c.client);
    }
  }
}

// Through the real server: whom the request log names, and who is served at all.
class ProxiedServerTest : public ::testing::Test {
 protected:
  // The address line of the newest request entry, and the reply.
  std::string Serve(Config config, const std::string& bytes, testing::RawReply* reply) {
    TestServer server(config, testing::OnlyRoutes({}));
    *reply = testing::Exchange(server.Port(), bytes, 5000);
    server.Stop();
    const std::vector<std::string> history = server.Monitor().History();
    for (size_t i = 0; i + 1 < history.size(); ++i) {
      if (history[i].starts_with("服务器连接 # ")) return history[i + 1];
    }
    return "(no request entry)";
  }

  TempDir dir_;
  Config config_ = testing::TestConfig(dir_.Path());
};

TEST_F(ProxiedServerTest, OnlyATrustedProxyNamesTheClient) {
  const std::string request =
      "GET /nothing HTTP/1.0\r\nX-Real-IP: 203.0.113.7\r\nX-Real-Port: 51000\r\n\r\n";
  testing::RawReply reply;
  config_.server.trusted_proxies = "127.0.0.1";
  EXPECT_EQ(Serve(config_, request, &reply), "     IP地址：203.0.113.7 端口：51000");
  // The header may come in a later packet than the line; and a longer block still counts.
  const std::string padded = "GET /nothing HTTP/1.0\r\nUser-Agent: " + std::string(3000, 'a') +
                             "\r\nX-Real-IP: 203.0.113.8\r\n\r\n";
  EXPECT_EQ(Serve(config_, padded, &reply), "     IP地址：203.0.113.8 端口：0");

  config_.server.trusted_proxies = "127.0.0.9";  // the test's own address is not trusted
  EXPECT_THAT(Serve(config_, request, &reply), HasSubstr("IP地址：127.0.0.1 端口："));
  config_.server.trusted_proxies = "";
  EXPECT_THAT(Serve(config_, request, &reply), HasSubstr("IP地址：127.0.0.1 端口："));
}

TEST_F(ProxiedServerTest, WithTheProxyProtocolEveryConnectionMustOpenWithItsHeader) {
  config_.server.proxy_protocol = true;
  config_.server.trusted_proxies = "127.0.0.1";
  testing::RawReply reply;
  EXPECT_EQ(Serve(config_, "PROXY TCP4 203.0.113.7 127.0.0.1 51000 1968\r\nGET /nothing HTTP/1.0\r\n\r\n",
                  &reply),
            "     IP地址：203.0.113.7 端口：51000");
  EXPECT_EQ(Serve(config_, V2(1, 0x11, kTcp4Payload) + "GET /nothing HTTP/1.0\r\n\r\n", &reply),
            "     IP地址：203.0.113.7 端口：51000");
  // No header, or a peer that may not send one: closed before any request is read.
  EXPECT_EQ(Serve(config_, "GET /nothing HTTP/1.0\r\n\r\n", &reply), "(no request entry)");
  EXPECT_EQ(reply.bytes, "");
  config_.server.trusted_proxies = "127.0.0.9";
  EXPECT_EQ(Serve(config_, "PROXY TCP4 203.0.113.7 127.0.0.1 51000 1968\r\nGET /nothing HTTP/1.0\r\n\r\n",
                  &reply),
            "(no request entry)");
}

}  // namespace
}  // namespace ludora
