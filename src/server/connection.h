// Connection: one accepted client from accept to close, as the event loop knows it: its
// socket, what it has sent so far, the reply going back and how far that got. What a
// listener's protocol makes of the bytes lives in a struct derived from it (the protocol
// port's ClientConnection, the side listeners' HttpConnection); the loop creates and
// deletes connections only through the listener's ConnectionHandler.
//
// At any moment exactly one thread owns a connection: the event loop while the request
// is read, a worker while the handler runs and the reply starts to go out, the event loop
// again while a reply that did not fit the socket is sent and while the close lingers.
// Whoever owns it may touch every field; it is handed over through the loop's and the
// pool's queues, which order the accesses.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "net/socket_address.h"
#include "base/unique_fd.h"
#include "server/reply.h"

namespace ludora {

using Clock = std::chrono::steady_clock;

struct Connection {
  enum class Phase { kReading, kInWorker, kSending, kLingering };

  virtual ~Connection() = default;

  UniqueFd socket;  // non-blocking; empty once a handler has taken the socket over
  CSocketAddress peer;
  CSocketAddress client;  // who the request is from: the peer, or whom a trusted proxy names
  int number = 0;         // its place among the connections its listener accepted
  Phase phase = Phase::kReading;
  Clock::time_point accepted_at{};

  std::string input;  // what the client sent, as far as it was read
  // Set by the protocol while it frames a request that may take longer than the
  // listener's request deadline (a large body announced): the loop moves the request's
  // deadline there, and clears it.
  Clock::time_point later_deadline{};
  // The client has sent all it will (its request and any header block ended): after the
  // reply the connection may close at once, without a lingering close.
  bool input_complete = false;
  // The connection closes as soon as its reply is out. Its last bytes then wait for the
  // close, so that they leave with the FIN in one packet instead of two: a tenth of what a
  // small reply costs the machine. (Bytes the client sent after its request would turn
  // that close into a reset that drops them; the protocol port's clients send none.)
  bool closes_after_reply = false;
  bool corked = false;  // TCP_CORK is on

  Reply reply;
  size_t bytes_sent = 0;
  long long file_sent = 0;
  Clock::time_point reply_deadline{};
  bool reply_done = false;                // the whole reply went out
  const char* close_reason = "no-reply";  // why it ended without its whole reply
  int drained = 0;  // bytes read and dropped while the close lingers

  // The loop's deadline entry while it owns the connection.
  std::multimap<Clock::time_point, Connection*>::iterator deadline;
  bool has_deadline = false;
  bool watched = false;  // the socket is in the loop's epoll set
};

// How far a send got.
enum class SendProgress { kDone, kBlocked, kFailed };

// Sends what is left of connection.reply without waiting: the bytes, then the file with
// sendfile. kBlocked when the socket takes no more for now; kFailed with *error_number
// set when the connection broke. A file that ends before its announced size ends the
// reply there (kDone).
SendProgress SendSome(Connection& connection, int* error_number);

}  // namespace ludora
