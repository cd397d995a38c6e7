// CSocketAddress: conversions between the 16-byte IPv4 address record and its parts.
#include "net/socket_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace ludora {

CSocketAddress::CSocketAddress() : CSocketAddress(INADDR_ANY, 0) {}

CSocketAddress::CSocketAddress(uint32_t address, uint16_t port) {
  std::memset(&raw_, 0, sizeof raw_);
  raw_.sin_family = AF_INET;
  raw_.sin_port = htons(port);
  raw_.sin_addr.s_addr = htonl(address);
}

CSocketAddress::CSocketAddress(const std::string& dotted, uint16_t port)
    : CSocketAddress(INADDR_NONE, port) {
  in_addr parsed{};
  if (inet_pton(AF_INET, dotted.c_str(), &parsed) == 1) raw_.sin_addr = parsed;
}

std::string CSocketAddress::DottedAddress() const {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &raw_.sin_addr, text, sizeof text);
  return text;
}

uint16_t CSocketAddress::Port() const { return ntohs(raw_.sin_port); }

}  // namespace ludora
