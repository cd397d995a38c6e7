// The protocol port's request framing. A request line ends at its first line feed within
// ClientConnection::kLongestLine bytes; whatever follows it is looked at only to learn
// whether the client's header block has ended (then the close needs no lingering) and,
// from a trusted proxy, whom it names.
#include "server/request_reading.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "net/block_socket.h"

namespace ludora {
namespace {

using Framing = ConnectionHandler::Framing;

constexpr const char* kWorkerWhere = "服务器:";
constexpr const char* kLineLabel = "获取头部信息(ReadHeaderLine)";

// The blank line that ends the header block lies in input after the request line.
bool HeaderBlockEnds(std::string_view input, const std::string& line) {
  // The request line's line feed may begin the blank line.
  const size_t from = line.empty() ? 0 : line.size() - 1;
  const std::string_view tail = input.substr(std::min(from, input.size()));
  return tail.find("\n\r\n") != std::string_view::npos ||
         tail.find("\n\n") != std::string_view::npos;
}

}  // namespace

RequestReader::RequestReader(const ServerConfig& config, ServerLog& log)
    : config_(config), trusted_(config.trusted_proxies), log_(log) {}

void RequestReader::LogRefusal(const char* label) {
  log_.LogError(kWorkerWhere, label, 0);
}

Framing RequestReader::Frame(ClientConnection& connection, bool input_ended) {
  if (connection.reading_headers) return TakeHeaderBlock(connection, input_ended);
  if (config_.proxy_protocol && !connection.proxy_header_read) {
    const Framing proxy = TakeProxyHeader(connection, input_ended);
    if (!connection.proxy_header_read) return proxy;
  }
  const std::string_view input(connection.input);
  const std::string_view searched = input.substr(0, ClientConnection::kLongestLine);
  const size_t line_feed = searched.find('\n');
  if (line_feed == std::string_view::npos) {
    if (searched.size() >= ClientConnection::kLongestLine) {
      // No request line fits.
      LogRefusal(kLineLabel);
      return Framing::kRefused;
    }
    if (!input_ended) return Framing::kNeedMore;
    if (!IsQuietProbe(connection)) LogRefusal(kLineLabel);
    return Framing::kRefused;
  }
  connection.line.assign(input.substr(0, line_feed + 1));
  connection.input_complete = HeaderBlockEnds(input, connection.line);
  // nginx names the client in a header after the line; only a trusted proxy may.
  if (!config_.proxy_protocol && trusted_.Contains(connection.peer)) {
    connection.reading_headers = true;
    return TakeHeaderBlock(connection, input_ended);
  }
  return Framing::kComplete;
}

Framing RequestReader::TakeProxyHeader(ClientConnection& connection, bool input_ended) {
  if (connection.input.empty() && input_ended) {
    if (!IsQuietProbe(connection)) LogRefusal(kLineLabel);
    return Framing::kRefused;
  }
  // A PROXY header from anyone but a trusted balancer could name any client at all.
  if (!trusted_.Contains(connection.peer)) {
    LogRefusal("代理头(PROXY header from an untrusted peer)");
    return Framing::kRefused;
  }
  size_t length = 0;
  switch (ReadProxyHeader(connection.input, ClientConnection::kLongestLine, &length,
                          &connection.client)) {
    case ProxyHeaderResult::kIncomplete:
      if (!input_ended) return Framing::kNeedMore;
      LogRefusal(kLineLabel);
      return Framing::kRefused;
    case ProxyHeaderResult::kInvalid:
      LogRefusal("代理头(PROXY header)");
      return Framing::kRefused;
    case ProxyHeaderResult::kRead:
      break;
  }
  connection.input.erase(0, length);
  connection.proxy_header_read = true;
  return Framing::kNeedMore;
}

Framing RequestReader::TakeHeaderBlock(ClientConnection& connection, bool input_ended) {
  connection.input_complete = HeaderBlockEnds(connection.input, connection.line);
  if (connection.input_complete) {
    if (std::optional<CSocketAddress> client = RealClient(connection.input)) {
      connection.client = *client;
    }
  } else if (!input_ended && connection.input.size() < ClientConnection::kMostHeaderBytes) {
    return Framing::kNeedMore;
  }
  // The line is whole: a block cut short or too long names nobody, and the request is
  // served with what came.
  connection.reading_headers = false;
  return Framing::kComplete;
}

void RequestReader::ExpectProbeFrom(uint16_t port) {
  probe_ports_[next_probe_.fetch_add(1) % kProbePorts].store(port);
}

bool RequestReader::IsQuietProbe(const ClientConnection& connection) {
  const uint16_t port = connection.peer.Port();
  if (!connection.input.empty() || port == 0) return false;
  for (std::atomic<uint16_t>& kept : probe_ports_) {
    uint16_t expected = port;
    if (kept.compare_exchange_strong(expected, 0)) return true;
  }
  return false;
}

}  // namespace ludora
