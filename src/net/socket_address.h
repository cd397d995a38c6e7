// CSocketAddress: one IPv4 socket address, a plain value laid out like sockaddr_in.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace ludora {

class CSocketAddress {
 public:
  // Any address (0), port 0.
  CSocketAddress();
  // An address and a port, both in host byte order.
  CSocketAddress(uint32_t address, uint16_t port);
  // A dotted IPv4 text and a port in host byte order. Text that is no IPv4 address gives
  // the broadcast address 255.255.255.255, which no machine can bind.
  CSocketAddress(const std::string& dotted, uint16_t port);
  explicit CSocketAddress(const sockaddr_in& raw) : raw_(raw) {}

  // The address as dotted text, such as "127.0.0.1".
  std::string DottedAddress() const;
  // The port in host byte order.
  uint16_t Port() const;
  // The address in host byte order.
  uint32_t Address() const { return ntohl(raw_.sin_addr.s_addr); }

  const sockaddr* Raw() const { return reinterpret_cast<const sockaddr*>(&raw_); }
  sockaddr* Raw() { return reinterpret_cast<sockaddr*>(&raw_); }
  static constexpr socklen_t kSize = sizeof(sockaddr_in);

 private:
  sockaddr_in raw_;
};

static_assert(sizeof(sockaddr_in) == 16, "an IPv4 socket address is 16 bytes");

}  // namespace ludora
