// What a handler gets from the server and what it tells the server when it is done.
// The server knows only the connection: the request's target, the client and the
// reply. What a handler needs besides (database, store, configuration, WeChat) reaches
// it from the program, bound when the command table is built.
#pragma once

#include <functional>
#include <string>

#include "net/socket_address.h"
#include "server/reply.h"

namespace ludora {

// One request being served: the target out of the request line, the date the request
// was taken up (some replies carry it), the client as the server took it (behind a
// trusted proxy, the address the proxy gave), and the reply the handler fills. The
// server sends the reply after the handler returns, so a handler never waits on the
// client. A Request belongs to the one worker thread running its handler.
struct Request {
  std::string target;
  std::string worker_start_date;  // file-format date of when the request was taken up
  CSocketAddress client;
  Reply reply;
};

// kReplied: the handler has put its reply in request.reply (or chose to send none after
// finishing its work); kGaveUp: the handler ended early without a reply (a missing
// parameter, an unreachable database), which the request's outcome line says as
// "closed gave-up". Either way the connection is closed after what the reply holds has
// been sent.
enum class Outcome { kReplied, kGaveUp };

// A handler serves one command word. Nothing may escape it. It may be called on any
// worker thread, by several at once.
using Handler = std::function<Outcome(Request& request)>;

}  // namespace ludora
