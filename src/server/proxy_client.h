// The client behind a proxy. Ludora sees its proxy's address as the peer; a proxy it
// trusts (server.trusted_proxies) may name the real client, by an X-Real-IP header
// (nginx's http module) or a PROXY protocol header (TCP balancers). Nobody else can:
// the headers of an untrusted peer are ignored, and with server.proxy_protocol its
// connection is closed. Plain functions and an immutable set: thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/socket_address.h"

namespace ludora {

class TrustedProxies {
 public:
  // list: IPv4 and IPv6 addresses separated by commas ("" none), as the configuration
  // holds them.
  explicit TrustedProxies(const std::string& list);
  bool Contains(const CSocketAddress& peer) const;
  bool Empty() const { return addresses_.empty(); }

 private:
  std::vector<CSocketAddress> addresses_;  // ports unused
};

enum class ProxyHeaderResult {
  kIncomplete,  // not all of it has arrived yet
  kInvalid,     // no PROXY header, or a malformed one
  kRead,        // *length bytes; *client set when the header names a client
};

// A PROXY protocol header at the start of bytes: version 1 ("PROXY TCP4 src dst sport
// dport\r\n" or TCP6 with IPv6 addresses, or "PROXY UNKNOWN ...\r\n" which names nobody)
// or version 2 (binary; the LOCAL command and families other than TCP over IPv4 or IPv6
// name nobody). A header longer than most_bytes is invalid.
ProxyHeaderResult ReadProxyHeader(std::string_view bytes, size_t most_bytes, size_t* length,
                                  CSocketAddress* client);

// The client an X-Real-IP header names in header_block (the request line and the lines
// after it), with the port of an X-Real-Port header (0 without one); nothing when there
// is no such header or its value is no address. The address is dotted IPv4 or IPv6, bare
// ("2001:db8::1", as nginx writes it) or in brackets. Header names are matched in any
// case.
std::optional<CSocketAddress> RealClient(std::string_view header_block);

}  // namespace ludora
