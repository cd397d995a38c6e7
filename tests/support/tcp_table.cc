// Reads /proc/net/tcp: one line a socket, "sl local rem st tx:rx tr:when retrnsmt uid
// timeout inode ...", addresses and ports in hex.
#include "support/tcp_table.h"

#include <fstream>
#include <sstream>
#include <string>

namespace ludora::testing {
namespace {

constexpr const char* kListen = "0A";
constexpr const char* kEstablished = "01";

// Calls visit(state, inode) for every socket whose local port is port.
template <typename Visit>
void ForEachSocketOn(int port, Visit visit) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    const size_t colon = local.rfind(':');
    if (colon == std::string::npos || std::stoi(local.substr(colon + 1), nullptr, 16) != port) {
      continue;
    }
    visit(state, inode);
  }
}

}  // namespace

bool ListensOn(int port) {
  bool listens = false;
  ForEachSocketOn(port, [&](const std::string& state, const std::string&) {
    listens = listens || state == kListen;
  });
  return listens;
}

int AcceptedConnections(int port) {
  int accepted = 0;
  ForEachSocketOn(port, [&](const std::string& state, const std::string& inode) {
    // A connection still in the listen queue belongs to no file yet: its inode is 0.
    if (state == kEstablished && inode != "0") ++accepted;
  });
  return accepted;
}

}  // namespace ludora::testing
