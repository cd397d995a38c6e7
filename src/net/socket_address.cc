// CSocketAddress: conversions between the kernel's address records, their parts and text.
#include "net/socket_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace ludora {

CSocketAddress::CSocketAddress() : CSocketAddress(INADDR_ANY, 0) {}

// Clears the whole union first, so the bytes beyond the IPv4 record are defined too. The family
// set here shares its place with any.sa_family, which IsIpv6 reads.
CSocketAddress::CSocketAddress(uint32_t address, uint16_t port) {
  std::memset(&raw_, 0, sizeof raw_);
  raw_.v4.sin_family = AF_INET;
  raw_.v4.sin_port = htons(port);
  raw_.v4.sin_addr.s_addr = htonl(address);
}

CSocketAddress::CSocketAddress(const std::string& text, uint16_t port)
    : CSocketAddress(Parse(text, port).value_or(CSocketAddress(INADDR_NONE, port))) {}

CSocketAddress::CSocketAddress(const sockaddr_in& raw) {
  std::memset(&raw_, 0, sizeof raw_);
  raw_.v4 = raw;
}

CSocketAddress::CSocketAddress(const sockaddr_in6& raw) {
  std::memset(&raw_, 0, sizeof raw_);
  if (IN6_IS_ADDR_V4MAPPED(&raw.sin6_addr)) {
    raw_.v4.sin_family = AF_INET;
    raw_.v4.sin_port = raw.sin6_port;
    std::memcpy(&raw_.v4.sin_addr, raw.sin6_addr.s6_addr + 12, 4);
  } else {
    raw_.v6 = raw;
  }
}

std::optional<CSocketAddress> CSocketAddress::Parse(std::string_view text, uint16_t port) {
  // inet_pton reads up to a NUL: an embedded one must not cut the text short.
  if (text.size() >= INET6_ADDRSTRLEN || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  sockaddr_in v4{};
  if (inet_pton(AF_INET, copy.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    return CSocketAddress(v4);
  }
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET6, copy.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    return CSocketAddress(v6);
  }
  return std::nullopt;
}

std::string CSocketAddress::DottedAddress() const {
  // Room for the longest text of either family and its terminating zero.
  char text[INET6_ADDRSTRLEN] = {};
  if (IsIpv6()) {
    inet_ntop(AF_INET6, &raw_.v6.sin6_addr, text, sizeof text);
  } else {
    inet_ntop(AF_INET, &raw_.v4.sin_addr, text, sizeof text);
  }
  return text;
}

uint16_t CSocketAddress::Port() const {
  return ntohs(IsIpv6() ? raw_.v6.sin6_port : raw_.v4.sin_port);
}

bool CSocketAddress::SameAddress(const CSocketAddress& other) const {
  if (IsIpv6() != other.IsIpv6()) return false;
  // Only the 16 address bytes are compared; port, flow label and scope id are left out.
  if (IsIpv6()) return std::memcmp(&raw_.v6.sin6_addr, &other.raw_.v6.sin6_addr, 16) == 0;
  return raw_.v4.sin_addr.s_addr == other.raw_.v4.sin_addr.s_addr;
}

}  // namespace ludora
