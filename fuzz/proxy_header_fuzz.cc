// Fuzzes what a proxy in front of the server may say about the client: the PROXY
// protocol header (versions 1 and 2, IPv4 and IPv6) at the start of a connection, and the
// X-Real-IP header block nginx sends after the request line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz_check.h"
#include "net/socket_address.h"
#include "server/proxy_client.h"

namespace {

constexpr size_t kMostBytes = 1000;  // the server's read buffer

// A client named is one the logs can show and the configuration can name: its text reads
// back as the same address, so no IPv4-mapped or otherwise odd form slips through.
void CheckNamed(const ludora::CSocketAddress& client) {
  const std::optional<ludora::CSocketAddress> again =
      ludora::CSocketAddress::Parse(client.DottedAddress(), client.Port());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->SameAddress(client) && again->Port() == client.Port());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  size_t length = 0;
  ludora::CSocketAddress client;
  const ludora::ProxyHeaderResult result =
      ludora::ReadProxyHeader(bytes, kMostBytes, &length, &client);
  if (result == ludora::ProxyHeaderResult::kRead) {
    // The server cuts length bytes off its buffer.
    FUZZ_CHECK(length > 0 && length <= bytes.size() && length <= kMostBytes);
    // A header is read the same whatever follows it, and is incomplete until it is whole.
    size_t again = 0;
    ludora::CSocketAddress ignored;
    FUZZ_CHECK(ludora::ReadProxyHeader(bytes.substr(0, length), kMostBytes, &again, &ignored) ==
               ludora::ProxyHeaderResult::kRead);
    FUZZ_CHECK(again == length);
    CheckNamed(client);
    FUZZ_CHECK(ludora::ReadProxyHeader(bytes.substr(0, length - 1), kMostBytes, &again,
                                       &ignored) == ludora::ProxyHeaderResult::kIncomplete);
  }

  if (const std::optional<ludora::CSocketAddress> real = ludora::RealClient(bytes)) {
    CheckNamed(*real);
  }
  return 0;
}
