// Connection: one accepted client from accept to close. At any moment exactly one
// thread owns it: the event loop while the request line is read, a worker while the
// handler runs and the reply starts to go out, the event loop again while a reply that
// did not fit the socket is sent and while the close lingers. Whoever owns it may touch
// every field; it is handed over through the loop's and the pool's queues, which order
// the accesses.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <string>

#include "metrics/process_metrics.h"
#include "net/socket_address.h"
#include "net/unique_fd.h"
#include "server/reply.h"
#include "server/route_table.h"

namespace ludora {

using Clock = std::chrono::steady_clock;

struct Connection {
  enum class Phase { kReading, kInWorker, kSending, kLingering };
  static constexpr int kReadBufferSize = 1000;  // the longest request line, line end included

  UniqueFd socket;  // non-blocking
  CSocketAddress peer;
  CSocketAddress client;  // who the request is from: the peer, or whom a trusted proxy names
  int number = 0;  // its place among the connections accepted since the start
  Phase phase = Phase::kReading;
  std::string start_date;  // the file-format date of its accept
  Clock::time_point accepted_at{};

  std::array<char, kReadBufferSize> buffer{};
  int buffered = 0;
  std::string line;             // the request line as read, line end included
  bool header_complete = false;  // the blank line that ends the header block was read
  bool proxy_header_read = false;  // the PROXY header (server.proxy_protocol) is consumed
  bool reading_headers = false;    // after the line, the header block of a trusted proxy
  std::string head;                // that header block so far, the request line first
  std::string target;            // the request line's target
  const Command* command = nullptr;  // the command it routes to; null: none
  int word_index = RequestMetrics::kNoWord;  // the command's place in the table, for metrics
  bool met_failure = false;  // its handler reported a failure (database, WeChat, store)

  bool request_logged = false;  // its request entry is logged: its end gets an outcome
  std::string held_entry;       // that entry's text while it waits to go out with the outcome
  int live_workers = 0;         // as the request entry counted them
  bool reply_done = false;      // the whole reply went out
  const char* close_reason = "no-reply";  // why it ended without its whole reply

  Reply reply;
  size_t bytes_sent = 0;
  long long file_sent = 0;
  Clock::time_point reply_deadline{};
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

// The end of the header block lies in what was read: the client sends nothing more and
// the connection may be closed at once after the reply without risking a reset.
bool HeaderBlockEnds(const Connection& connection);

}  // namespace ludora
