// The client behind a proxy: PROXY headers and X-Real-IP read strictly, and believed
// only from a trusted proxy, through the real server and its request log.
#include "server/proxy_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "server/reply.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace ludora {
namespace {

using testing::TempDir;
using testing::TestServer;
using ::testing::HasSubstr;
using ::testing::Not;

// Builds a PROXY version 2 header: the 12-byte signature, a byte with version 2 in its high half
// and the command in its low half, the family byte, the payload's length in two bytes, then the
// payload. The 12 bytes of kTcp4Payload give the length bytes 00 0C and a header of 28 bytes in
// all. Nothing is checked, so the tests can build malformed headers with it too.
std::string V2(unsigned char command, unsigned char family, const std::string& payload) {
  // The length is given because the signature holds a zero byte; without it the string would end
  // after the first four bytes.
  std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
  // Command 1 gives 0x21 (PROXY) and 0 gives 0x20 (LOCAL); the bad-command row passes 7 and gets
  // 0x27.
  header += static_cast<char>(0x20 | command);
  header += static_cast<char>(family);
  // High byte first, as the protocol has it: a payload of 2000 bytes gives 07 then D0.
  header += static_cast<char>(payload.size() >> 8);
  header += static_cast<char>(payload.size() & 0xFF);
  return header + payload;
}

// 203.0.113.7:51000 to 10.0.0.1:1968, addresses and ports in network order.
const std::string kTcp4Payload("\xCB\x00\x71\x07\x0A\x00\x00\x01\xC7\x38\x07\xB0", 12);
// [2001:db8::7]:51000 to [2001:db8::1]:1968.
const std::string kTcp6Payload(
    "\x20\x01\x0D\xB8\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x07"
    "\x20\x01\x0D\xB8\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01"
    "\xC7\x38\x07\xB0",
    36);

// "address:port", with an IPv6 address in brackets.
std::string Named(const CSocketAddress& client) {
  const std::string address = client.DottedAddress();
  // The brackets keep the colon before the port apart from those of the address. An IPv4-mapped
  // address is expected to count as IPv4 and so to come without them.
  return (client.IsIpv6() ? "[" + address + "]" : address) + ":" + std::to_string(client.Port());
}

// Each row gives the reader one buffer and checks three things: the verdict, how many bytes the
// header took, and whom it named. Rows that end in "GET" or "GET /" show that bytes of the request
// after the header are left out of the length.
TEST(ProxyHeader, ReadsVersionOneAndTwoAndRefusesTheRest) {
  const struct {
    const char* why;
    std::string bytes;
    // kIncomplete is for a correct beginning that more bytes could finish, such as "PRO"; kInvalid
    // is for input that no further byte can mend.
    ProxyHeaderResult result;
    // Where the request begins after the header, or 0 if none was read. For version 2 it covers
    // the whole declared payload: 16 + 12 + 3 = 31 with three extra bytes after the addresses.
    size_t length;
    std::string client;  // "" when the header names nobody
  } cases[] = {
      {"v1 TCP4", "PROXY TCP4 203.0.113.7 10.0.0.1 51000 1968\r\nGET /", ProxyHeaderResult::kRead,
       44, "203.0.113.7:51000"},
      {"v1 UNKNOWN", "PROXY UNKNOWN\r\nGET /", ProxyHeaderResult::kRead, 15, ""},
      {"v1 TCP6", "PROXY TCP6 2001:db8::7 2001:db8::1 51000 1968\r\nGET /",
       ProxyHeaderResult::kRead, 47, "[2001:db8::7]:51000"},
      {"v1 TCP6 short", "PROXY TCP6 ::1 ::1 5 6\r\n", ProxyHeaderResult::kRead, 24, "[::1]:5"},
      {"v1 TCP6 IPv4-mapped", "PROXY TCP6 ::ffff:203.0.113.7 ::ffff:10.0.0.1 51000 1968\r\n",
       ProxyHeaderResult::kRead, 58, "203.0.113.7:51000"},
      {"v1 cut short", "PROXY TCP4 203.0.1", ProxyHeaderResult::kIncomplete, 0, ""},
      {"v1 start only", "PRO", ProxyHeaderResult::kIncomplete, 0, ""},
      {"no header", "GET /protocolonejpg= HTTP/1.0\r\n", ProxyHeaderResult::kInvalid, 0, ""},
      {"v1 bad address", "PROXY TCP4 203.0.113 10.0.0.1 1 2\r\n", ProxyHeaderResult::kInvalid, 0, ""},
      {"v1 bad port", "PROXY TCP4 1.2.3.4 5.6.7.8 70000 2\r\n", ProxyHeaderResult::kInvalid, 0, ""},
      {"v1 TCP6 bad address", "PROXY TCP6 2001:db8::zz ::1 1 2\r\n", ProxyHeaderResult::kInvalid,
       0, ""},
      {"v1 TCP6 bad destination", "PROXY TCP6 ::1 ::1::1 1 2\r\n", ProxyHeaderResult::kInvalid, 0,
       ""},
      {"v1 TCP6 bracketed", "PROXY TCP6 [::1] [::1] 1 2\r\n", ProxyHeaderResult::kInvalid, 0, ""},
      {"v1 TCP6 bad port", "PROXY TCP6 ::1 ::1 1 65536\r\n", ProxyHeaderResult::kInvalid, 0, ""},
      {"v1 TCP6 with IPv4", "PROXY TCP6 1.2.3.4 5.6.7.8 1 2\r\n", ProxyHeaderResult::kInvalid, 0,
       ""},
      {"v1 TCP4 with IPv6", "PROXY TCP4 ::1 ::1 1 2\r\n", ProxyHeaderResult::kInvalid, 0, ""},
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
      {"v2 TCP4 block too short", V2(1, 0x11, kTcp4Payload.substr(0, 11)),
       ProxyHeaderResult::kInvalid, 0, ""},
      {"v2 TCP6", V2(1, 0x21, kTcp6Payload) + "GET", ProxyHeaderResult::kRead, 52,
       "[2001:db8::7]:51000"},
      {"v2 TCP6 with extra bytes", V2(1, 0x21, kTcp6Payload + "tlv"), ProxyHeaderResult::kRead,
       55, "[2001:db8::7]:51000"},
      {"v2 TCP6 IPv4-mapped",
       V2(1, 0x21,
          std::string("\0\0\0\0\0\0\0\0\0\0\xFF\xFF\xCB\x00\x71\x07", 16) +
              kTcp6Payload.substr(16)),
       ProxyHeaderResult::kRead, 52, "203.0.113.7:51000"},
      {"v2 TCP6 cut short", V2(1, 0x21, kTcp6Payload).substr(0, 40),
       ProxyHeaderResult::kIncomplete, 0, ""},
      {"v2 TCP6 block too short", V2(1, 0x21, kTcp4Payload), ProxyHeaderResult::kInvalid, 0, ""},
      {"v2 UDP over IPv6", V2(1, 0x22, kTcp6Payload), ProxyHeaderResult::kRead, 52, ""},
      {"v2 LOCAL over IPv6", V2(0, 0x21, kTcp6Payload), ProxyHeaderResult::kRead, 52, ""},
      {"v2 too long", V2(1, 0x11, std::string(2000, 'x')), ProxyHeaderResult::kInvalid, 0, ""},
  };
  for (const auto& c : cases) {
    size_t length = 0;
    // A marker that no row names: if it is still there afterwards, the reader left the client
    // alone.
    CSocketAddress client("1.1.1.1", 1);
    // The 1000 is what refuses the 2016-byte version 2 header, though all its bytes are there. The
    // version 1 line that never ends is refused at 131 bytes, far below it, so that form is held
    // to a tighter bound.
    EXPECT_EQ(ReadProxyHeader(c.bytes, 1000, &length, &client), c.result) << c.why;
    EXPECT_EQ(length, c.length) << c.why;
    // A row without a client expects the marker back, whether the header was read but named
    // nobody, as with UNKNOWN and LOCAL, or was not read at all.
    EXPECT_EQ(Named(client), c.client.empty() ? "1.1.1.1:1" : c.client) << c.why;
  }
}

// The header must hold exactly one address: a list, a zone such as %eth0 or a port joined to the
// address gives no client. Brackets are accepted only as a pair around an IPv6 address. The port
// comes from X-Real-Port and is 0 without it.
TEST(RealClient, ReadsXRealIpOfEitherFamilyAndPortInAnyCase) {
  const struct {
    // A request line with the headers after it; only header lines before the blank line may name
    // the client.
    const char* block;
    std::optional<std::string> client;
  } cases[] = {
      {"GET / HTTP/1.0\r\nHost: x\r\nX-Real-IP: 203.0.113.7\r\nX-Real-Port: 51000\r\n\r\n",
       "203.0.113.7:51000"},
      {"GET / HTTP/1.0\r\nx-real-ip:203.0.113.7\r\n\r\n", "203.0.113.7:0"},
      {"GET / HTTP/1.0\r\nX-Real-IP: 203.0.113.7, 10.0.0.1\r\n\r\n", std::nullopt},
      {"GET / HTTP/1.0\r\nX-Real-IP: 2001:db8::1\r\nX-Real-Port: 40000\r\n\r\n",
       "[2001:db8::1]:40000"},
      {"GET / HTTP/1.0\r\nX-Real-IP: [2001:DB8:0::1]\r\n\r\n", "[2001:db8::1]:0"},
      {"GET / HTTP/1.0\r\nX-Real-IP: ::ffff:203.0.113.7\r\n\r\n", "203.0.113.7:0"},
      {"GET / HTTP/1.0\r\nX-Real-IP: [203.0.113.7]\r\n\r\n", std::nullopt},
      {"GET / HTTP/1.0\r\nX-Real-IP: [2001:db8::1\r\n\r\n", std::nullopt},
      {"GET / HTTP/1.0\r\nX-Real-IP: 2001:db8::1]\r\n\r\n", std::nullopt},
      {"GET / HTTP/1.0\r\nX-Real-IP: []\r\n\r\n", std::nullopt},
      {"GET / HTTP/1.0\r\nX-Real-IP: [2001:db8::1]:40000\r\n\r\n", std::nullopt},
      {"GET / HTTP/1.0\r\nX-Real-IP: fe80::1%eth0\r\n\r\n", std::nullopt},
      {"GET / HTTP/1.0\r\nX-Real-IP: 2001:db8::1, 2001:db8::2\r\n\r\n", std::nullopt},
      {"GET / HTTP/1.0\r\nX-Forwarded-For: 203.0.113.7\r\n\r\n", std::nullopt},
      {"GET / HTTP/1.0\r\n\r\nX-Real-IP: 203.0.113.7\r\n", std::nullopt},  // past the block
      {"GET /?X-Real-IP: 203.0.113.7 HTTP/1.0\r\n\r\n", std::nullopt},      // in the line
  };
  for (const auto& c : cases) {
    const std::optional<CSocketAddress> client = RealClient(c.block);
    // Asserted, because the comparison below dereferences the expected client too, which must not
    // be empty there.
    ASSERT_EQ(client.has_value(), c.client.has_value()) << c.block;
    if (client) {
      // Compared in the normal form, so "[2001:DB8:0::1]" has to come out as "[2001:db8::1]:0".
      EXPECT_EQ(Named(*client), *c.client);
    }
  }
}

// Addresses are matched whole, not as text or by prefix: 2001:db8::1 does not let in
// 2001:db8::1:0, although the one is written as the start of the other.
TEST(TrustedProxies, HoldsAddressesOfBothFamilies) {
  const struct {
    const char* list;
    const char* peer;
    bool trusted;
  } cases[] = {
      {"127.0.0.1,::1", "127.0.0.1", true},
      {"127.0.0.1,::1", "::1", true},
      {"127.0.0.1,::1", "127.0.0.2", false},
      {"127.0.0.1,::1", "::2", false},
      {"2001:db8::1", "2001:db8::1:0", false},
      {"::ffff:127.0.0.1", "127.0.0.1", true},  // the same machine however written
      {"::", "0.0.0.0", false},
      {"", "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    // The list holds addresses alone, so the peer's port, here 40000, plays no part in the match.
    EXPECT_EQ(TrustedProxies(c.list).Contains(CSocketAddress(c.peer, 40000)), c.trusted)
        << c.list << " / " << c.peer;
  }
}

// Through the real server: whom the request log names, and who is served at all.
class ProxiedServerTest : public ::testing::Test {
 protected:
  // The address line of the newest request entry, and the reply.
  std::string Serve(Config config, const std::string& bytes, testing::RawReply* reply) {
    // A new server for each call, so the changed settings take effect and its history holds this
    // one exchange alone.
    TestServer server(config, testing::OnlyRoutes({}));
    *reply = testing::Exchange(server.Port(), bytes, 5000);
    // Stopped before the history is read: an entry is written as its connection ends, which may be
    // after the reply has arrived.
    server.Stop();
    const std::vector<std::string> history = server.Monitor().History();
    // Written as i + 1 < size so that an empty history ends the loop at once; size() - 1 would
    // wrap round to a huge number. It also keeps the line after the heading within bounds.
    for (size_t i = 0; i + 1 < history.size(); ++i) {
      if (history[i].starts_with("服务器连接 # ")) return history[i + 1];
    }
    // A text no entry can equal, so a test can expect that a connection was closed without a
    // request being logged.
    return "(no request entry)";
  }

  // Must stay above config_, whose initializer uses its path: members are set up in the order they
  // are declared.
  TempDir dir_;
  Config config_ = testing::TestConfig(dir_.Path());
};

// The same request is sent under different trust lists, so that only the list decides between the
// address in the header and that of the connection.
TEST_F(ProxiedServerTest, OnlyATrustedProxyNamesTheClient) {
  const std::string request =
      "GET /nothing HTTP/1.0\r\nX-Real-IP: 203.0.113.7\r\nX-Real-Port: 51000\r\n\r\n";
  testing::RawReply reply;
  config_.server.trusted_proxies = "127.0.0.1";
  EXPECT_EQ(Serve(config_, request, &reply), "     IP地址：203.0.113.7 端口：51000");
  // The header may come in a later packet than the line; and a longer block still counts.
  const std::string padded = "GET /nothing HTTP/1.0\r\nUser-Agent: " + std::string(3000, 'a') +
                             "\r\nX-Real-IP: 203.0.113.8\r\n\r\n";
  // This request has no X-Real-Port, so the port is logged as 0 and not as that of the proxy's
  // connection.
  EXPECT_EQ(Serve(config_, padded, &reply), "     IP地址：203.0.113.8 端口：0");
  // The log gives address and port under labels of their own, so an IPv6 address stands here
  // without brackets.
  EXPECT_EQ(Serve(config_,
                  "GET /nothing HTTP/1.0\r\nX-Real-IP: 2001:db8::7\r\nX-Real-Port: 40000\r\n\r\n",
                  &reply),
            "     IP地址：2001:db8::7 端口：40000");

  config_.server.trusted_proxies = "127.0.0.9";  // the test's own address is not trusted
  // Only the beginning is compared, as the port is whichever one the system gave the test's
  // connection.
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
  // The header's family need not be that of the connection: an IPv6 client is named over an IPv4
  // one.
  EXPECT_EQ(Serve(config_,
                  "PROXY TCP6 2001:db8::7 2001:db8::1 51000 1968\r\nGET /nothing HTTP/1.0\r\n\r\n",
                  &reply),
            "     IP地址：2001:db8::7 端口：51000");
  EXPECT_EQ(Serve(config_, V2(1, 0x21, kTcp6Payload) + "GET /nothing HTTP/1.0\r\n\r\n", &reply),
            "     IP地址：2001:db8::7 端口：51000");
  // No header, or a peer that may not send one: closed before any request is read.
  EXPECT_EQ(Serve(config_, "GET /nothing HTTP/1.0\r\n\r\n", &reply), "(no request entry)");
  EXPECT_EQ(reply.bytes, "");
  // The header sent next is the well-formed one accepted at the start of this test; only the trust
  // list has changed.
  config_.server.trusted_proxies = "127.0.0.9";
  EXPECT_EQ(Serve(config_, "PROXY TCP4 203.0.113.7 127.0.0.1 51000 1968\r\nGET /nothing HTTP/1.0\r\n\r\n",
                  &reply),
            "(no request entry)");
}

// Stands in for the real write handler with a fixed body, by which the test knows a write that was
// served from one turned away.
Outcome EmptyList(Request& request) {
  SendReply(request.reply, "{\"pn\":[]}", ReplyDateNow());
  return Outcome::kReplied;
}

// Phones behind nginx reaching it over IPv6: each logged as it is, and the write limit
// counted per /64, so that one phone's flood leaves the others' writes alone.
TEST_F(ProxiedServerTest, AnIpv6ClientIsLoggedAsItIsAndLimitedByItsSlash64) {
  config_.server.trusted_proxies = "::1,127.0.0.1";
  // With a burst of 2 and one write regained each second, the first two rows use up their /64 and
  // the third is refused, provided the rows follow each other within that second.
  config_.limits.writes_per_second = 1;
  config_.limits.write_burst = 2;
  // One JSON object to a line, as the parsing loop below expects.
  config_.log.format = "json";
  TestServer server(config_, testing::OnlyRoutes({{"protocolsavelocation", EmptyList}}));
  // Every write comes from the same local address; the header alone makes them different clients.
  const auto write_from = [&server](const std::string& client) {
    return testing::Exchange(server.Port(),
                             "GET /protocolsavelocation?locate=1x2y3z&openid=o HTTP/1.0\r\n"
                             "X-Real-IP: " + client + "\r\nX-Real-Port: 40000\r\n\r\n")
        .bytes;
  };
  const struct {
    const char* client;
    // The normal form, whatever was sent: "[2001:db8:1:2:0:0:0:8]" is logged as 2001:db8:1:2::8.
    // Must differ in each row, as it is the key for finding the entry.
    const char* logged;  // the client field of the JSON entry
    bool served;
  } writes[] = {
      {"2001:db8:1:2::7", "2001:db8:1:2::7", true},
      {"[2001:db8:1:2:0:0:0:8]", "2001:db8:1:2::8", true},  // the same /64: its second write
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2:aaaa:bbbb:cccc:dddd", false},
      {"2001:db8:1:3::7", "2001:db8:1:3::7", true},  // the next /64 has its own bucket
      {"203.0.113.7", "203.0.113.7", true},
  };
  // Run one after another in table order, since the third row is refused only because the two
  // before it have spent their bucket.
  for (const auto& w : writes) {
    // Only the end is compared, because the header before it carries the current date.
    EXPECT_EQ(write_from(w.client).ends_with("{\"pn\":[]}"), w.served) << w.client;
  }
  // Ends the remaining connections, so that the entries of all the writes are in the file before
  // it is read.
  server.Stop();

  // Entries are written as connections end, which need not be the order they came in.
  std::istringstream log(testing::ReadFile(config_.log.requests));
  std::map<std::string, nlohmann::json> by_client;
  for (std::string line; std::getline(log, line);) {
    const nlohmann::json entry = nlohmann::json::parse(line);
    by_client[entry["client"]] = entry;
  }
  // Checked before the lookups below, because operator[] adds an empty entry for an address that
  // is missing. The refused write counts here too: it is logged like the others.
  EXPECT_EQ(by_client.size(), std::size(writes));
  for (const auto& w : writes) {
    const nlohmann::json& entry = by_client[w.logged];
    EXPECT_EQ(entry["port"], 40000) << w.logged;
    // The full address is logged even though the limit is counted by /64, so the refusal can be
    // traced to one client.
    EXPECT_EQ(entry["reason"], w.served ? "" : "rate-limited") << w.logged;
  }
  // The monitor shows the address as the JSON entry has it.
  const std::vector<std::string> shown = server.Monitor().History();
  // Searched for anywhere in the history, since the order of the entries is not fixed.
  EXPECT_NE(std::find(shown.begin(), shown.end(), "     IP地址：2001:db8:1:3::7 端口：40000"),
            shown.end());
}

}  // namespace
}  // namespace ludora
