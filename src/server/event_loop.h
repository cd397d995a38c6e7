// EventLoop: one thread and one epoll set that own every connection while it waits on
// the client: it accepts, reads request lines under one deadline each, hands each
// complete line on, and finishes what a worker could not finish without waiting (the
// rest of a reply the socket did not take at once, the lingering close). No worker ever
// waits on a client, so idle, trickling and slow-reading clients cost a descriptor and a
// little memory each, never a thread.
//
// At the bound of server.max_connections, a client that has sent nothing yet gives way to
// a new one, oldest first; when every connection is busy, new clients wait in the
// backlog.
//
// Thread-safety: Start, StopAccepting and Quit are called by the thread that owns the
// server; HandBack, Release and the counters by any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "config/config.h"
#include "net/unique_fd.h"
#include "server/connection.h"
#include "server/proxy_client.h"
#include "server/server_log.h"

namespace ludora {

class EventLoop {
 public:
  // on_request_line takes over a connection whose request line is complete (its phase
  // kInWorker); it runs on the loop thread and must not wait.
  EventLoop(const ServerConfig& config, ServerLog& log,
            std::function<void(Connection*)> on_request_line);
  ~EventLoop();  // Quit
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Starts the loop thread on the listening socket listener (made non-blocking here).
  // Returns 0, or the error number when the loop could not be set up.
  int Start(UniqueFd listener);
  // Stops accepting: when it returns, the listener is closed and no connection is
  // accepted any more. Connections already accepted are served to their end.
  void StopAccepting();
  // Ends the loop thread; connections it still owns are closed.
  void Quit();

  // A worker gives a connection back: its phase kSending (reply_deadline set) or
  // kLingering (sending side already shut).
  void HandBack(Connection* connection);
  // A worker is done with a connection and closes it.
  void Release(Connection* connection);

  // The health check's probe, about to close its connection from this local port
  // without sending anything: that close is no client's error and is not logged. The
  // last few probes' ports are kept, since the loop may see a close only after later
  // probes have come.
  void ExpectProbeFrom(uint16_t port);

  int OpenConnections() const { return open_.load(); }
  int AcceptedConnections() const { return accepted_.load(); }

 private:
  using Deadlines = std::multimap<Clock::time_point, Connection*>;

  void Run();
  void Wake();
  // Accepts what the listener holds, a batch at most; true when the batch was full and
  // more may wait.
  bool AcceptAll();
  // At the connection bound, closes the connection that has been open longest without
  // sending a byte, so that one waiting client can be accepted; false when none is.
  bool ShedIdleConnection();
  void SetAccepting(bool accepting);
  void CloseListener();
  void ReadRequestLine(Connection* connection);
  // The connection is the health check's probe, closed before it sent anything; its
  // port is forgotten, so that a later client on the same port is logged.
  bool IsQuietProbe(const Connection& connection);
  // Consumes the PROXY header at the start of the buffer; false when the connection was
  // closed or more must arrive first (*wait set then).
  bool TakeProxyHeader(Connection* connection, bool* wait);
  // Reads the rest of a trusted proxy's header block for its X-Real-IP; false while more
  // must arrive or when the connection was closed.
  bool ReadHeaderBlock(Connection* connection);
  // Gives a connection whose request line is complete to the owner.
  void HandOver(Connection* connection);
  // Writes what its request came to, when it had one. Any thread that owns it.
  void LogEnd(const Connection& connection);
  void ContinueSending(Connection* connection);
  void Linger(Connection* connection);
  void TakeHandedBack();
  void ExpireDeadlines();
  int MillisecondsToNextDeadline() const;

  void Watch(Connection* connection, uint32_t events);
  void SetDeadline(Connection* connection, Clock::time_point when);
  void ClearDeadline(Connection* connection);
  // Closes a connection the loop owns.
  void Close(Connection* connection);

  const ServerConfig& config_;
  const TrustedProxies trusted_;
  ServerLog& log_;
  std::function<void(Connection*)> on_request_line_;

  UniqueFd epoll_;
  UniqueFd wake_;  // eventfd: workers and the owner wake the loop through it
  UniqueFd listener_;
  std::thread thread_;

  // Owned by the loop thread.
  std::vector<Connection*> by_descriptor_;  // connections the loop owns, by socket
  Deadlines deadlines_;
  bool accepting_ = false;  // the listener is in the epoll set
  Clock::time_point accept_pause_until_{};

  std::atomic<int> open_{0};
  std::atomic<int> accepted_{0};
  static constexpr size_t kProbePorts = 16;
  std::array<std::atomic<uint16_t>, kProbePorts> probe_ports_{};
  std::atomic<size_t> next_probe_{0};
  std::atomic<bool> quit_{false};

  std::mutex mutex_;  // guards what follows
  std::condition_variable listener_closed_;
  std::vector<Connection*> handed_back_;
  bool stop_accepting_ = false;
  bool listener_open_ = false;
};

}  // namespace ludora
