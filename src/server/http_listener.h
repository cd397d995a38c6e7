// HttpListener: a side listener of the program (WeChat Pay's notifications, the admin
// pages) on the program's own event loop and a small worker pool of its own. The loop
// reads each request whole under one deadline (line, headers and body), so a client
// that trickles its bytes or sends nothing holds no thread and is cut when its deadline
// passes (a large body may be given time in proportion to its size); the listener's own bound on connections keeps its clients from taking the
// descriptors the other listeners need. Every answer closes its connection.
//
// Bound alone like every listener of the program: a port that another program listens
// on fails the start, named in plain words.
//
// Start and Stop are called from one thread; the handler runs on the listener's workers,
// several at once, and must be thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/socket_address.h"
#include "base/unique_fd.h"
#include "server/event_loop.h"
#include "server/http_request.h"
#include "server/proxy_client.h"
#include "log/server_log.h"
#include "server/worker_pool.h"

namespace ludora {

struct HttpListenerSettings {
  std::string name;    // the configuration key, "admin.listen", as messages name it
  std::string listen;  // "ADDRESS:PORT"; port 0 takes a free one
  int backlog = 511;  // a burst of clients waits here while the loop takes them in
  LoopLimits limits;
  HttpLimits http;
  int threads = 4;
  int send_timeout_s = 10;  // an answer's deadline, plus its size at 8 KiB/s
  // The Host values requests may name; a request naming another gets 421. Null: any.
  // A request with no Host at all is served: HTTP/1.0 health checks send none.
  std::function<bool(std::string_view host)> host_allowed;
  // The proxies that may name the client by X-Real-IP (and X-Real-Port), as on the
  // protocol port; the handler then gets that client. Null: the peer is the client.
  // Must outlive the listener.
  const TrustedProxies* trusted_proxies = nullptr;
  // 0: the whole request within limits.request_deadline. Else the least rate, in bytes
  // per second, at which an announced body must arrive: a request announcing N bytes may
  // take limits.request_deadline plus N / body_bytes_per_s, so a large upload is read
  // whole while a trickle still meets a deadline.
  size_t body_bytes_per_s = 0;
  // Where its socket failures go ("where" of the error entry). Null: nowhere. With
  // log_client_failures false only the listener's own are logged (a failed accept, a
  // client turned away at the bound), not a client's time-out or reset.
  ServerLog* log = nullptr;
  std::string where;
  bool log_client_failures = true;
};

// What a handler answers.
struct HttpReply {
  HttpAnswer answer;
  // Set for a stream that outlives the request: instead of the answer, the connection's
  // socket goes to take_over, whose owner sends what it will and closes it.
  std::function<void(UniqueFd socket)> take_over;
};

class HttpListener {
 public:
  using Handler = std::function<HttpReply(const HttpRequest& request, const CSocketAddress& client)>;

  HttpListener(HttpListenerSettings settings, Handler handler);
  ~HttpListener();  // Stop
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  // Binds settings.listen and serves. False with *error naming the key and saying in
  // plain words why it cannot listen (a taken port, an address not on this machine).
  bool Start(std::string* error);
  // Stops accepting, serves what it has taken, and ends its threads. Safe to call twice
  // or without a Start.
  void Stop();
  // The port bound; 0 before Start.
  int Port() const { return port_; }
  int OpenConnections() const;

 private:
  class Protocol;
  static void Serve(void* listener, void* item);

  const HttpListenerSettings settings_;
  const Handler handler_;
  std::unique_ptr<Protocol> protocol_;
  WorkerPool workers_;
  std::unique_ptr<EventLoop> loop_;
  int port_ = 0;
  bool running_ = false;
};

}  // namespace ludora
