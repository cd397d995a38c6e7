// Opening listeners, and saying in plain words why one could not be opened.
#include "net/listen_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ludora {

bool SplitListenAddress(const std::string& text, std::string* address, int* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size()) return false;
  char* end = nullptr;
  const long number = std::strtol(text.c_str() + colon + 1, &end, 10);
  // strtol stops at the first character it cannot use, so "80x" is refused here; a number too big
  // for a long is clamped to LONG_MAX and fails the range check.
  if (*end != '\0' || number < 0 || number > 65535) return false;
  *address = text.substr(0, colon);
  *port = static_cast<int>(number);
  return true;
}

UniqueFd OpenListener(const std::string& address, int port, int backlog, int* bound_port) {
  const auto port_number = static_cast<uint16_t>(port);
  const CSocketAddress where = address.empty() ? CSocketAddress(INADDR_ANY, port_number)
                                               : CSocketAddress(address, port_number);
  CBlockSocket listener;
  try {
    listener.Create(SOCK_STREAM);
    listener.Bind(where);
    listener.Listen(backlog);
  } catch (const CBlockSocketException&) {
    listener.CloseQuietly();
    throw;
  }
  *bound_port = listener.LocalAddress().Port();
  // Release empties listener first; otherwise its destructor would close the descriptor being
  // returned.
  return UniqueFd(listener.Release());
}

std::string ListenFailureText(const std::string& address, int port,
                              const CBlockSocketException& failure) {
  const std::string where =
      (address.empty() ? std::string("0.0.0.0") : address) + ":" + std::to_string(port);
  switch (failure.ErrorNumber()) {
    case EADDRINUSE:
      return where + " is taken: another program (or another Ludora) listens there";
    case EADDRNOTAVAIL:
      return "cannot listen on " + where + ": the address is not one of this machine's";
    case EACCES:
      return "cannot listen on " + where + ": a port below 1024 needs privileges";
    // With error number 0 there is no system text to add, so the label stands alone.
    default:
      return "cannot listen on " + where + ": " + failure.Label() +
             (failure.ErrorNumber() != 0 ? std::string(", ") + std::strerror(failure.ErrorNumber())
                                         : std::string());
  }
}

}  // namespace ludora
