// Splitting of https URLs into host, port and object.
#include "wechat/https_url.h"

#include <string_view>

namespace ludora {
namespace {

constexpr std::string_view kScheme = "https://";

bool StartsWithScheme(std::string_view url) {
  if (url.size() < kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

std::optional<uint16_t> ParsePort(std::string_view text) {
  // At most five digits keeps value at 99999 or less, so the sum below cannot overflow. Leading
  // zeros count towards the five: "00443" gives 443, "000443" is refused.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// Fills host and port from "host", "host:port", "[v6]" or "[v6]:port".
bool SplitAuthority(std::string_view authority, HttpsUrl* url) {
  std::string_view port_text;
  // Tells "host", which keeps the default 443, from "host:", whose empty port text ParsePort
  // refuses.
  bool has_port = false;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    url->host = std::string(authority.substr(1, close - 1));
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port_text = rest.substr(1);
      has_port = true;
    }
  } else {
    size_t colon = authority.find(':');
    // Without a colon both searches give npos and agree; "::1" gives 0 and 1 and is refused.
    if (colon != authority.rfind(':')) return false;  // an IPv6 address needs brackets
    url->host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      has_port = true;
    }
  }
  // Catches "", ":443" and "[]" alike.
  if (url->host.empty()) return false;
  if (has_port) {
    std::optional<uint16_t> port = ParsePort(port_text);
    if (!port) return false;
    url->port = *port;
  }
  return true;
}

}  // namespace

std::optional<HttpsUrl> SplitHttpsUrl(const std::string& text) {
  if (!StartsWithScheme(text)) return std::nullopt;
  std::string_view rest = std::string_view(text).substr(kScheme.size());
  size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  HttpsUrl url;
  // A failed split may leave url partly filled; it is dropped here.
  if (!SplitAuthority(authority, &url)) return std::nullopt;
  std::string_view object =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  // A query straight after the host gets its slash: "?a=1" becomes "/?a=1", and an empty object
  // "/".
  url.object = (object.empty() || object.front() != '/') ? "/" + std::string(object)
                                                         : std::string(object);
  return url;
}

}  // namespace ludora
