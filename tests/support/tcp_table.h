// What the kernel's table of IPv4 TCP sockets (/proc/net/tcp) says about a local port:
// whether something listens there, and how many of its connections a program has
// accepted. A test sees from it what a server has done with a connection without
// asking the server.
#pragma once

namespace ludora::testing {

// Whether a socket listens on port (any IPv4 address) now.
bool ListensOn(int port);

// Connections to port that the listening program has accepted and still holds. One that
// waits in the listen queue has no descriptor yet, so it does not count.
int AcceptedConnections(int port);

}  // namespace ludora::testing
