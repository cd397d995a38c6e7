// Reading what a trusted proxy says about the client. Everything here is checked
// strictly: a header that is not exactly right names nobody.
#include "server/proxy_client.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace ludora {
namespace {

constexpr std::string_view kV1Prefix = "PROXY ";
constexpr size_t kV1Longest = 107;  // the protocol's own bound, line end included
// Holds a zero byte in the middle, so it must be handled with its size and never as a C string.
constexpr unsigned char kV2Signature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                            0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
// The 12 signature bytes, one for version and command, one for family and transport, and two for
// the length of what follows.
constexpr size_t kV2Fixed = 16;

// An address in the family a header declares: IPv6 text always has a colon, dotted IPv4
// never has one.
std::optional<CSocketAddress> AddressOf(std::string_view text, bool ipv6, uint16_t port) {
  // Refuses a mismatch either way: a colon under TCP4, or none under TCP6. Without this, Parse
  // could accept an address of the other family than the header declared.
  if ((text.find(':') != std::string_view::npos) != ipv6) return std::nullopt;
  return CSocketAddress::Parse(text, port);
}

std::optional<uint16_t> PortNumber(std::string_view text) {
  // One spelling per port: "0" and "443" pass, "0443" does not. Five digits at most also keep the
  // value at 99999 or less, so it cannot overflow before the test against 65535.
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text.front() == '0')) {
    return std::nullopt;
  }
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

// Each single blank separates, so two in a row yield an empty word and a blank at the end yields
// an empty last one. ReadV1 relies on this: stray blanks change the count of six or leave a word
// that fails its check.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t start = 0;
  while (start <= line.size()) {
    const size_t blank = line.find(' ', start);
    words.push_back(line.substr(start, blank == std::string_view::npos ? line.npos : blank - start));
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  return words;
}

// Expects bytes that begin with kV1Prefix, which ReadProxyHeader has checked. *length and *client
// are written only on kRead.
ProxyHeaderResult ReadV1(std::string_view bytes, size_t* length, CSocketAddress* client) {
  const size_t end = bytes.find("\r\n");
  // Without a line end there is reason to wait only below 107 bytes; from there on no valid line
  // can still come.
  if (end == std::string_view::npos) {
    return bytes.size() >= kV1Longest ? ProxyHeaderResult::kInvalid
                                      : ProxyHeaderResult::kIncomplete;
  }
  if (end + 2 > kV1Longest) return ProxyHeaderResult::kInvalid;
  const std::vector<std::string_view> words = Words(bytes.substr(0, end));
  // The sender does not know the client: the line is consumed, whatever follows the word is
  // ignored, and *client keeps the value the caller gave it.
  if (words.size() >= 2 && words[1] == "UNKNOWN") {
    *length = end + 2;
    return ProxyHeaderResult::kRead;
  }
  // The words are PROXY, the family, source address, destination address, source port and
  // destination port. The destination is checked for form but not kept.
  if (words.size() != 6 || (words[1] != "TCP4" && words[1] != "TCP6")) {
    return ProxyHeaderResult::kInvalid;
  }
  const bool ipv6 = words[1] == "TCP6";
  const std::optional<uint16_t> port = PortNumber(words[4]);
  if (!port || !PortNumber(words[5])) return ProxyHeaderResult::kInvalid;
  const std::optional<CSocketAddress> source = AddressOf(words[2], ipv6, *port);
  if (!source || !AddressOf(words[3], ipv6, 0)) return ProxyHeaderResult::kInvalid;
  *length = end + 2;
  *client = *source;
  return ProxyHeaderResult::kRead;
}

ProxyHeaderResult ReadV2(std::string_view bytes, size_t most_bytes, size_t* length,
                         CSocketAddress* client) {
  // Also covers a signature that has only partly arrived. From here on bytes 12 to 15 can be read.
  if (bytes.size() < kV2Fixed) return ProxyHeaderResult::kIncomplete;
  const auto byte = [&bytes](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned version_command = byte(12);
  // The high four bits are the version and the low four the command: 0x21 is version 2 with
  // command 1, 0x20 the same with command 0. Other commands are refused.
  if ((version_command >> 4) != 2 || (version_command & 0x0F) > 1) {
    return ProxyHeaderResult::kInvalid;
  }
  // The length counts what follows the fixed part, high byte first: 0x00 0x0C gives 16 + 12 = 28.
  // Testing it against most_bytes before the wait below refuses an oversized header at once
  // instead of collecting it.
  const size_t total = kV2Fixed + ((byte(14) << 8) | byte(15));
  if (total > most_bytes) return ProxyHeaderResult::kInvalid;
  if (bytes.size() < total) return ProxyHeaderResult::kIncomplete;
  // The address block: source and destination addresses, then source and destination
  // ports, all in network order.
  constexpr unsigned char kTcpOverIpv4 = 0x11;
  constexpr unsigned char kTcpOverIpv6 = 0x21;
  const bool proxied = (version_command & 0x0F) == 1;
  // Command 0, or a family other than these two, names no client that can be used here. The block
  // is still skipped as a whole, and *client stays as it was.
  if (!proxied || (byte(13) != kTcpOverIpv4 && byte(13) != kTcpOverIpv6)) {
    *length = total;
    return ProxyHeaderResult::kRead;
  }
  const size_t address_bytes = byte(13) == kTcpOverIpv4 ? 4 : 16;
  const size_t port_at = kV2Fixed + 2 * address_bytes;
  // The ports follow both addresses: at 24 for IPv4, so at least 28 bytes in all, and at 48 for
  // IPv6, so at least 52. A longer block is fine; what follows the ports is passed over because
  // *length covers it.
  if (total < port_at + 4) return ProxyHeaderResult::kInvalid;
  // The two bytes are joined into a host-order number and turned back, since the socket structures
  // hold ports in network order. The addresses are in that order already and are copied as they
  // are.
  const uint16_t port = htons(static_cast<uint16_t>((byte(port_at) << 8) | byte(port_at + 1)));
  if (address_bytes == 4) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_port = port;
    std::memcpy(&source.sin_addr, bytes.data() + kV2Fixed, address_bytes);
    *client = CSocketAddress(source);
  } else {
    sockaddr_in6 source{};
    source.sin6_family = AF_INET6;
    source.sin6_port = port;
    std::memcpy(&source.sin6_addr, bytes.data() + kV2Fixed, address_bytes);
    *client = CSocketAddress(source);
  }
  *length = total;
  return ProxyHeaderResult::kRead;
}

// The colon must follow the name directly, so "X-Real-IP" does not match a line for "X-Real-IPs".
// Case is folded for ASCII letters only, independent of the locale.
bool NameIs(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char a = line[i] >= 'A' && line[i] <= 'Z' ? static_cast<char>(line[i] + 32) : line[i];
    const char b = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] + 32) : name[i];
    if (a != b) return false;
  }
  return true;
}

// Call only after NameIs has accepted the line: that ensures the name and its colon are there to
// be skipped.
std::string_view HeaderValue(std::string_view line, std::string_view name) {
  std::string_view value = line.substr(name.size() + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) {
    value.remove_suffix(1);
  }
  return value;
}

}  // namespace

TrustedProxies::TrustedProxies(const std::string& list) {
  size_t start = 0;
  // The last entry has no comma, so the end of the list stands in for one, and start then passes
  // the size and ends the loop. An entry that Parse does not accept adds nothing.
  while (!list.empty() && start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string_view entry = std::string_view(list).substr(start, comma - start);
    if (std::optional<CSocketAddress> address = CSocketAddress::Parse(entry, 0)) {
      addresses_.push_back(*address);
    }
    start = comma + 1;
  }
}

// Addresses were stored with port 0, as a proxy connects from varying ports. With an empty list no
// peer matches.
bool TrustedProxies::Contains(const CSocketAddress& peer) const {
  for (const CSocketAddress& address : addresses_) {
    if (address.SameAddress(peer)) return true;
  }
  return false;
}

ProxyHeaderResult ReadProxyHeader(std::string_view bytes, size_t most_bytes, size_t* length,
                                  CSocketAddress* client) {
  const std::string_view signature(reinterpret_cast<const char*>(kV2Signature),
                                   sizeof kV2Signature);
  // Compares only as much as has arrived, so a header split across reads is not refused early. The
  // two forms differ in their first byte, so one byte is enough to choose. Empty input skips the
  // first branch and comes out below as kIncomplete.
  const size_t known = std::min(bytes.size(), signature.size());
  if (bytes.substr(0, known) == signature.substr(0, known) && !bytes.empty()) {
    return ReadV2(bytes, most_bytes, length, client);
  }
  const size_t prefix = std::min(bytes.size(), kV1Prefix.size());
  if (bytes.substr(0, prefix) != kV1Prefix.substr(0, prefix)) return ProxyHeaderResult::kInvalid;
  if (bytes.size() < kV1Prefix.size()) return ProxyHeaderResult::kIncomplete;
  return ReadV1(bytes, length, client);
}

// Scans every header line up to the blank one, so a repeated header replaces the earlier value and
// the two may come in either order. A malformed port counts as 0 and does not discard the address.
std::optional<CSocketAddress> RealClient(std::string_view header_block) {
  std::optional<std::string_view> address;
  uint16_t port = 0;
  size_t start = header_block.find('\n');  // past the request line
  while (start != std::string_view::npos && start + 1 < header_block.size()) {
    const size_t end = header_block.find('\n', start + 1);
    const std::string_view line = header_block.substr(
        start + 1, end == std::string_view::npos ? header_block.npos : end - start - 1);
    if (line.empty() || line == "\r") break;  // the end of the header block
    if (NameIs(line, "X-Real-IP")) address = HeaderValue(line, "X-Real-IP");
    if (NameIs(line, "X-Real-Port")) port = PortNumber(HeaderValue(line, "X-Real-Port")).value_or(0);
    start = end;
  }
  if (!address) return std::nullopt;
  // nginx writes an IPv6 $remote_addr bare; other proxies may bracket it as in a URL.
  std::string_view text = *address;
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
    // Brackets belong to IPv6 only, so bracketed text without a colon names nobody.
    if (text.find(':') == std::string_view::npos) return std::nullopt;
  }
  return CSocketAddress::Parse(text, port);
}

}  // namespace ludora
