// The organisers' console (console.listen): pages served by the program itself, on a
// side listener of its own (server/http_listener.h), apart from the protocol port and the
// admin listener. Meant for 127.0.0.1 behind the TLS front (deploy/nginx/ludora.conf),
// which names the client by X-Real-IP: a trusted proxy (server.trusted_proxies) is
// believed, as on the protocol port, for the login throttle and the audit log.
//
// For every request it: answers only Host names of its own (the listen address,
// localhost, console.hosts; 421 otherwise); reads the request whole within a deadline
// that grows with an announced body, up to console.max_upload_mb (413 beyond); finds the
// page in the page table (console/page_table.h); finds the session from its cookie;
// sends a visitor without one to the login page; answers 404 to an account the page is
// not for, and for a page of one competition an organiser whose account does not name
// it; refuses a POST without its session's form token (403, nothing done); then runs the
// page's handler and sends what it answers, with headers that keep every page to the
// console's own style sheet (no outside script, style or font, no framing).
//
// ConsoleListener owns its listener and threads. Start and Stop are called from one
// thread; the pages run on the listener's threads, several at once.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "config/config.h"
#include "console/console_context.h"
#include "console/page_table.h"
#include "server/http_listener.h"
#include "server/proxy_client.h"

namespace ludora {

class ConsoleListener {
 public:
  // Connections held open at once; at the bound the one waiting longest for its request
  // gives way.
  static constexpr int kMostConnections = 128;

  // Everything given by reference must outlive the listener. server: its trusted
  // proxies and send time-out. pages: the page table (tests give their own).
  ConsoleListener(const ServerConfig& server, ConsoleContext context,
                  std::span<const PageRoute> pages = ConsolePages());
  ~ConsoleListener();  // Stop
  ConsoleListener(const ConsoleListener&) = delete;
  ConsoleListener& operator=(const ConsoleListener&) = delete;

  // Binds console.listen (port 0: a free one) and serves; false with *error when it
  // cannot.
  bool Start(std::string* error);
  void Stop();
  int Port() const { return http_ ? http_->Port() : 0; }

  // How long a session lasts: the idle time from console.session_idle_min, at most 12 h.
  SessionLimits Limits() const;

 private:
  HttpReply Answer(const HttpRequest& request, const CSocketAddress& client);
  bool HostAllowed(std::string_view host) const;

  const ServerConfig& server_;
  const ConsoleContext context_;
  const std::span<const PageRoute> pages_;
  const TrustedProxies trusted_;
  std::vector<std::string> hosts_;  // the Host names answered, lower case
  std::unique_ptr<HttpListener> http_;
};

}  // namespace ludora
