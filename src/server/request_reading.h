// Reading a mini-program's request on the protocol port: the request line, and around it
// what a trusted proxy says about the client (a balancer's PROXY header before the line,
// or nginx's header block after it). Only the line is served; the header block is read
// only from a trusted proxy, and only for its X-Real-IP.
//
// ClientConnection is the protocol port's connection. RequestReader is immutable but for
// the health check's probe ports, which are atomics: thread-safe.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/config.h"
#include "metrics/process_metrics.h"
#include "server/connection.h"
#include "server/event_loop.h"
#include "server/proxy_client.h"
#include "server/route_table.h"
#include "log/server_log.h"

namespace ludora {

struct ClientConnection : Connection {
  // The longest request line, line end included.
  static constexpr size_t kLongestLine = 1000;
  // A trusted proxy's header block, the line included, that does not end by then names
  // nobody: enough for the headers nginx adds.
  static constexpr size_t kMostHeaderBytes = 8192;
  // What the loop may read of one request: the PROXY header, the line and the block.
  static constexpr size_t kMostRequestBytes = 1024 + kMostHeaderBytes;

  std::string start_date;          // the file-format date of its accept
  std::string line;                // the request line as read, line end included
  bool proxy_header_read = false;  // the PROXY header (server.proxy_protocol) is consumed
  bool reading_headers = false;    // after the line, the header block of a trusted proxy
  std::string target;              // the request line's target
  const Command* command = nullptr;  // the command it routes to; null: none
  int word_index = RequestMetrics::kNoWord;  // the command's place in the table, for metrics
  bool met_failure = false;  // its handler reported a failure (database, WeChat, store)

  std::string client_text;      // client's address as the log shows it
  bool request_logged = false;  // its request entry is logged: its end gets an outcome
  std::string held_entry;       // that entry's text while it waits to go out with the outcome
  int live_workers = 0;         // as the request entry counted them
};

class RequestReader {
 public:
  // Both must outlive the reader.
  RequestReader(const ServerConfig& config, ServerLog& log);

  // The loop's Frame for the protocol port: consumes a trusted balancer's PROXY header,
  // finds the request line and, from a trusted proxy, the client its header block names.
  // A refusal is logged as the socket error entry it always was.
  ConnectionHandler::Framing Frame(ClientConnection& connection, bool input_ended);

  // The health check's probe, about to close its connection from this local port
  // without sending anything: that close is no client's error and is not logged. The
  // last few probes' ports are kept, since the loop may see a close only after later
  // probes have come.
  void ExpectProbeFrom(uint16_t port);

 private:
  ConnectionHandler::Framing TakeProxyHeader(ClientConnection& connection, bool input_ended);
  ConnectionHandler::Framing TakeHeaderBlock(ClientConnection& connection, bool input_ended);
  // The connection is the health check's probe, closed before it sent anything; its
  // port is forgotten, so that a later client on the same port is logged.
  bool IsQuietProbe(const ClientConnection& connection);
  void LogRefusal(const char* label);

  const ServerConfig& config_;
  const TrustedProxies trusted_;
  ServerLog& log_;
  static constexpr size_t kProbePorts = 16;
  std::array<std::atomic<uint16_t>, kProbePorts> probe_ports_{};
  std::atomic<size_t> next_probe_{0};
};

}  // namespace ludora
