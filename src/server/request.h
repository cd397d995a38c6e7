// What a handler gets and what it tells the connection worker when it is done.
#pragma once

#include <string>

#include "app/config.h"
#include "net/http_block_socket.h"

namespace ludora {

// One request being served: the target out of the request line, the connection to answer
// on, the configuration, and the worker's start date that some replies carry.
struct Request {
  std::string target;
  CHttpBlockSocket& connection;
  const Config& config;
  std::string workerStartDate;  // file-format date of when the worker started
};

// kReplied: the handler has sent its reply (or chose to send none after finishing its
// work); kGaveUp: the handler ended early without a reply (a missing parameter, an
// unreachable database). Either way the worker then closes the connection.
enum class Outcome { kReplied, kGaveUp };

// A handler serves one command word. It sends its reply itself (SendReply) and may let a
// CBlockSocketException from the connection pass; nothing else may escape it.
using Handler = Outcome (*)(Request& request);

}  // namespace ludora
