// The parts of an https URL that CSslConnection takes one by one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ludora {

struct HttpsUrl {
  std::string host;    // a name, an IPv4 address, or an IPv6 address without brackets
  uint16_t port = 443;
  std::string object;  // everything from the first "/" after the host: path and query
};

// Splits "https://host[:port][/object]". The scheme is matched without regard to case;
// object is "/" when the URL has none. nullopt for any other scheme, an empty host, a
// user part ("user@host"), or a port that is not a number from 1 to 65535.
std::optional<HttpsUrl> SplitHttpsUrl(const std::string& url);

}  // namespace ludora
