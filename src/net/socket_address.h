// CSocketAddress: one IPv4 or IPv6 socket address, a plain value laid out like the
// kernel's sockaddr_in or sockaddr_in6. The server listens on IPv4; IPv6 addresses come
// from the clients a trusted proxy names. An IPv4-mapped IPv6 address (::ffff:a.b.c.d)
// given to a constructor is kept as the IPv4 address it maps, so that one machine has
// one form. A plain value: copy it freely; a const one is safe to share between threads.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ludora {

class CSocketAddress {
 public:
  // Any IPv4 address (0), port 0.
  CSocketAddress();
  // An IPv4 address and a port, both in host byte order.
  CSocketAddress(uint32_t address, uint16_t port);
  // An address text (dotted IPv4 or IPv6) and a port in host byte order. Text that is no
  // address gives the broadcast address 255.255.255.255, which no machine can bind.
  CSocketAddress(const std::string& text, uint16_t port);
  explicit CSocketAddress(const sockaddr_in& raw);
  explicit CSocketAddress(const sockaddr_in6& raw);

  // The address of text: dotted IPv4 ("203.0.113.7") or IPv6 ("2001:db8::1") without
  // brackets, zone or blanks; nothing for anything else.
  static std::optional<CSocketAddress> Parse(std::string_view text, uint16_t port);

  bool IsIpv6() const { return raw_.any.sa_family == AF_INET6; }
  // The address as text: dotted for IPv4 ("127.0.0.1"), the usual short form of RFC 5952
  // for IPv6 ("2001:db8::1").
  std::string DottedAddress() const;
  // The port in host byte order.
  uint16_t Port() const;
  // The IPv4 address in host byte order; 0 for an IPv6 address.
  uint32_t Ipv4() const { return IsIpv6() ? 0 : ntohl(raw_.v4.sin_addr.s_addr); }
  // The IPv6 address's 16 bytes in network order; all zero for an IPv4 address.
  in6_addr Ipv6() const { return IsIpv6() ? raw_.v6.sin6_addr : in6_addr{}; }
  // The same family and address, whatever the ports.
  bool SameAddress(const CSocketAddress& other) const;

  // For the kernel to read (bind) or fill (accept, getsockname), kSize bytes: room for
  // either family.
  const sockaddr* Raw() const { return &raw_.any; }
  sockaddr* Raw() { return &raw_.any; }
  static constexpr socklen_t kSize = sizeof(sockaddr_in6);

 private:
  union {
    sockaddr any;
    sockaddr_in v4;
    sockaddr_in6 v6;
  } raw_;
};

static_assert(sizeof(sockaddr_in) == 16, "an IPv4 socket address is 16 bytes");
static_assert(sizeof(sockaddr_in6) == 28, "an IPv6 socket address is 28 bytes");

}  // namespace ludora
