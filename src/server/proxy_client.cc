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
constexpr unsigned char kV2Signature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                            0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr size_t kV2Fixed = 16;

std::optional<uint32_t> DottedToNetwork(std::string_view text) {
  const std::string copy(text);
  in_addr address{};
  if (inet_pton(AF_INET, copy.c_str(), &address) != 1) return std::nullopt;
  return address.s_addr;
}

std::optional<uint16_t> PortNumber(std::string_view text) {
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

CSocketAddress FromNetwork(uint32_t address, uint16_t port) {
  sockaddr_in raw{};
  raw.sin_family = AF_INET;
  raw.sin_addr.s_addr = address;
  raw.sin_port = htons(port);
  return CSocketAddress(raw);
}

ProxyHeaderResult ReadV1(std::string_view bytes, size_t* length, CSocketAddress* client) {
  const size_t end = bytes.find("\r\n");
  if (end == std::string_view::npos) {
    return bytes.size() >= kV1Longest ? ProxyHeaderResult::kInvalid
                                      : ProxyHeaderResult::kIncomplete;
  }
  if (end + 2 > kV1Longest) return ProxyHeaderResult::kInvalid;
  const std::vector<std::string_view> words = Words(bytes.substr(0, end));
  if (words.size() >= 2 && words[1] == "UNKNOWN") {
    *length = end + 2;
    return ProxyHeaderResult::kRead;
  }
  if (words.size() != 6 || (words[1] != "TCP4" && words[1] != "TCP6")) {
    return ProxyHeaderResult::kInvalid;
  }
  const std::optional<uint16_t> port = PortNumber(words[4]);
  if (!port || !PortNumber(words[5])) return ProxyHeaderResult::kInvalid;
  *length = end + 2;
  if (words[1] == "TCP6") return ProxyHeaderResult::kRead;  // names nobody this server can log
  const std::optional<uint32_t> source = DottedToNetwork(words[2]);
  if (!source || !DottedToNetwork(words[3])) {
    *length = 0;
    return ProxyHeaderResult::kInvalid;
  }
  *client = FromNetwork(*source, *port);
  return ProxyHeaderResult::kRead;
}

ProxyHeaderResult ReadV2(std::string_view bytes, size_t most_bytes, size_t* length,
                         CSocketAddress* client) {
  if (bytes.size() < kV2Fixed) return ProxyHeaderResult::kIncomplete;
  const auto byte = [&bytes](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned version_command = byte(12);
  if ((version_command >> 4) != 2 || (version_command & 0x0F) > 1) {
    return ProxyHeaderResult::kInvalid;
  }
  const size_t total = kV2Fixed + ((byte(14) << 8) | byte(15));
  if (total > most_bytes) return ProxyHeaderResult::kInvalid;
  if (bytes.size() < total) return ProxyHeaderResult::kIncomplete;
  *length = total;
  const bool proxied = (version_command & 0x0F) == 1;
  const bool tcp4 = byte(13) == 0x11;
  if (!proxied || !tcp4) return ProxyHeaderResult::kRead;
  if (total < kV2Fixed + 12) return ProxyHeaderResult::kInvalid;
  uint32_t source = 0;
  std::memcpy(&source, bytes.data() + kV2Fixed, 4);  // already in network order
  const uint16_t port = static_cast<uint16_t>((byte(kV2Fixed + 8) << 8) | byte(kV2Fixed + 9));
  *client = FromNetwork(source, port);
  return ProxyHeaderResult::kRead;
}

bool NameIs(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char a = line[i] >= 'A' && line[i] <= 'Z' ? static_cast<char>(line[i] + 32) : line[i];
    const char b = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] + 32) : name[i];
    if (a != b) return false;
  }
  return true;
}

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
  while (!list.empty() && start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    if (std::optional<uint32_t> address = DottedToNetwork(list.substr(start, comma - start))) {
      addresses_.push_back(*address);
    }
    start = comma + 1;
  }
}

bool TrustedProxies::Contains(const CSocketAddress& peer) const {
  const auto* raw = reinterpret_cast<const sockaddr_in*>(peer.Raw());
  for (uint32_t address : addresses_) {
    if (raw->sin_addr.s_addr == address) return true;
  }
  return false;
}

ProxyHeaderResult ReadProxyHeader(std::string_view bytes, size_t most_bytes, size_t* length,
                                  CSocketAddress* client) {
  const std::string_view signature(reinterpret_cast<const char*>(kV2Signature),
                                   sizeof kV2Signature);
  const size_t known = std::min(bytes.size(), signature.size());
  if (bytes.substr(0, known) == signature.substr(0, known) && !bytes.empty()) {
    return ReadV2(bytes, most_bytes, length, client);
  }
  const size_t prefix = std::min(bytes.size(), kV1Prefix.size());
  if (bytes.substr(0, prefix) != kV1Prefix.substr(0, prefix)) return ProxyHeaderResult::kInvalid;
  if (bytes.size() < kV1Prefix.size()) return ProxyHeaderResult::kIncomplete;
  return ReadV1(bytes, length, client);
}

std::optional<CSocketAddress> RealClient(std::string_view header_block) {
  std::optional<uint32_t> address;
  uint16_t port = 0;
  size_t start = header_block.find('\n');  // past the request line
  while (start != std::string_view::npos && start + 1 < header_block.size()) {
    const size_t end = header_block.find('\n', start + 1);
    const std::string_view line = header_block.substr(
        start + 1, end == std::string_view::npos ? header_block.npos : end - start - 1);
    if (line.empty() || line == "\r") break;  // the end of the header block
    if (NameIs(line, "X-Real-IP")) address = DottedToNetwork(HeaderValue(line, "X-Real-IP"));
    if (NameIs(line, "X-Real-Port")) port = PortNumber(HeaderValue(line, "X-Real-Port")).value_or(0);
    start = end;
  }
  if (!address) return std::nullopt;
  return FromNetwork(*address, port);
}

}  // namespace ludora
