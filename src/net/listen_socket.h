// Listening sockets for every listener of the program. A listener is bound alone: never
// with SO_REUSEPORT, so a second server started on a taken port fails at once instead of
// silently taking half of the first one's connections.
#pragma once

#include <string>

#include "net/block_socket.h"
#include "base/unique_fd.h"

namespace ludora {

// "ADDRESS:PORT" as the configuration writes a listener (a dotted IPv4 address, "" or
// "0.0.0.0" for every address). False when text has no port.
bool SplitListenAddress(const std::string& text, std::string* address, int* port);

// Creates an IPv4 stream socket bound to address and port (0: a free one) and listening
// with backlog. *bound_port gets the port bound. Throws CBlockSocketException labelled with
// the failed step ("创建套接字(Create)", "绑定地址(Bind)", "侦听连接(Listen)").
UniqueFd OpenListener(const std::string& address, int port, int backlog, int* bound_port);

// The failure of OpenListener in plain words for an operator, naming the address and the
// port: "127.0.0.1:1970 is taken: another program (or another Ludora) listens there".
std::string ListenFailureText(const std::string& address, int port,
                              const CBlockSocketException& failure);

}  // namespace ludora
