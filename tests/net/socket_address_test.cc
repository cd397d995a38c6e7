// Socket addresses of both families: read from text, written back in the usual short
// form, an IPv4-mapped IPv6 address taken as the IPv4 address it is, and compared.
#include "net/socket_address.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <optional>
#include <string>

namespace ludora {
namespace {

TEST(SocketAddress, ConvertsBetweenTextAndNumbers) {
  CSocketAddress any;
  EXPECT_EQ(any.DottedAddress(), "0.0.0.0");
  EXPECT_EQ(any.Port(), 0);
  CSocketAddress loopback(INADDR_LOOPBACK, 1968);
  EXPECT_EQ(loopback.DottedAddress(), "127.0.0.1");
  EXPECT_EQ(loopback.Port(), 1968);
  EXPECT_EQ(CSocketAddress("10.1.2.3", 80).DottedAddress(), "10.1.2.3");
  EXPECT_EQ(CSocketAddress("not an address", 80).DottedAddress(), "255.255.255.255");
}

TEST(SocketAddress, ReadsBothFamiliesAndWritesTheShortForm) {
  const struct {
    std::string text;
    std::optional<std::string> written;  // nothing: no address
    bool ipv6;
  } cases[] = {
      {"203.0.113.7", "203.0.113.7", false},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1", true},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1", true},  // the first of two equal runs
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1", true},  // one zero field stays
      {"::1", "::1", true},
      {"::ffff:203.0.113.7", "203.0.113.7", false},  // IPv4-mapped: that IPv4 address
      {"::FFFF:cb00:7107", "203.0.113.7", false},
      {"64:ff9b::203.0.113.7", "64:ff9b::cb00:7107", true},  // a translator's: not mapped
      {"", std::nullopt, false},
      {"203.0.113", std::nullopt, false},
      {"203.0.113.7 ", std::nullopt, false},
      {"[2001:db8::1]", std::nullopt, false},
      {"fe80::1%eth0", std::nullopt, false},
      {"2001:db8::1::2", std::nullopt, false},
      {"2001:db8::g", std::nullopt, false},
      {std::string("203.0.113.7\0junk", 16), std::nullopt, false},
      {std::string(60, ':'), std::nullopt, false},
  };
  for (const auto& c : cases) {
    const std::optional<CSocketAddress> parsed = CSocketAddress::Parse(c.text, 51000);
    ASSERT_EQ(parsed.has_value(), c.written.has_value()) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->DottedAddress(), *c.written) << c.text;
    EXPECT_EQ(parsed->IsIpv6(), c.ipv6) << c.text;
    EXPECT_EQ(parsed->Port(), 51000) << c.text;
    EXPECT_EQ(CSocketAddress(c.text, 51000).DottedAddress(), *c.written) << c.text;
  }
}

TEST(SocketAddress, ComparesFamilyAndAddressButNotPort) {
  const auto at = [](const char* text, uint16_t port) { return CSocketAddress(text, port); };
  EXPECT_TRUE(at("2001:db8::1", 1).SameAddress(at("2001:db8::1", 2)));
  EXPECT_FALSE(at("2001:db8::1", 1).SameAddress(at("2001:db8::2", 1)));
  EXPECT_TRUE(at("127.0.0.1", 1).SameAddress(at("::ffff:127.0.0.1", 2)));
  EXPECT_FALSE(at("127.0.0.1", 1).SameAddress(at("::1", 1)));
  EXPECT_FALSE(at("0.0.0.0", 1).SameAddress(at("::", 1)));  // both all zero, not the same

  // Read from the kernel's record, as a PROXY header gives it.
  sockaddr_in6 mapped{};
  mapped.sin6_family = AF_INET6;
  mapped.sin6_port = htons(443);
  const unsigned char bytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 9};
  std::memcpy(&mapped.sin6_addr, bytes, sizeof bytes);
  const CSocketAddress from_record(mapped);
  EXPECT_FALSE(from_record.IsIpv6());
  EXPECT_EQ(from_record.Ipv4(), 0x0A000009u);
  EXPECT_EQ(from_record.Port(), 443);
}

}  // namespace
}  // namespace ludora
