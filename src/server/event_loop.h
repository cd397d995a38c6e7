// EventLoop: one thread and one epoll set that own every connection of one listener
// while it waits on the client. It accepts, reads each request under one deadline for the
// whole of it, hands each complete request on, and finishes what a worker could not
// finish without waiting (the rest of a reply the socket did not take at once, the
// lingering close). No worker ever waits on a client, so idle, trickling and slow-reading
// clients cost a descriptor and a little memory each, never a thread.
//
// The loop is mechanism only: what the bytes mean, when a request is whole, what is logged
// and who serves it is the listener's ConnectionHandler. Every listener of the program
// (the protocol port, the payment listener, the admin listener) runs its own loop, each
// with its own bound on connections, so one listener's clients can never take the
// descriptors another needs.
//
// Thread-safety: Start, StopAccepting and Quit are called by the thread that owns the
// loop; HandBack, Release and the counters by any thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "server/connection.h"

namespace ludora {

// What a listener's protocol makes of its connections. Called on the loop thread, except
// Ended, which any thread that owns the connection may call.
class ConnectionHandler {
 public:
  enum class Framing {
    kNeedMore,  // the request is not whole yet
    kComplete,  // the request is whole: Dispatch takes the connection
    kRefused,   // nothing to serve (the handler logged why): the loop closes it
  };

  virtual ~ConnectionHandler() = default;
  // A new connection object for a socket just accepted; the loop fills its fields.
  virtual Connection* NewConnection() = 0;
  // Looks at connection.input after bytes came. input_ended: the client has closed its
  // sending side, and kNeedMore then counts as kRefused.
  virtual Framing Frame(Connection& connection, bool input_ended) = 0;
  // Takes over a connection whose request is whole (its phase kInWorker). The loop serves
  // no one else meanwhile, so it may serve the request itself only when that is quick.
  virtual void Dispatch(Connection* connection) = 0;
  // A socket operation failed, a deadline passed or a client was turned away: label as
  // the error entries name it ("接收超时(Receive timeout)"), error_number 0 for none.
  virtual void SocketFailed(const char* label, int error_number) = 0;
  // The connection ends now and is deleted right after: what it came to may be logged.
  virtual void Ended(Connection& connection) = 0;
};

// How one loop bounds its clients.
struct LoopLimits {
  // What happens to a new client when max_connections are open.
  enum class AtBound {
    // A connection that has sent nothing gives way, the longest silent first; when all
    // have sent something, new clients wait in the backlog. For a port whose real
    // clients send their request at once.
    kShedSilent,
    // The connection that has waited longest for its request gives way: a health check
    // or an operator must get in, whatever holds the others.
    kShedOldestReading,
    // The new client is closed at once.
    kCloseNew,
  };

  int max_connections = 10000;
  AtBound at_bound = AtBound::kShedSilent;
  // From the accept to the whole request: trickling clients are cut by it.
  Clock::duration request_deadline = std::chrono::seconds(10);
  // The most the loop reads of one request; the handler refuses a larger one first.
  size_t max_request_bytes = 8192;
};

class EventLoop {
 public:
  // handler must outlive the loop.
  EventLoop(const LoopLimits& limits, ConnectionHandler& handler);
  ~EventLoop();  // Quit
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Starts the loop thread on the listening socket listener (made non-blocking here).
  // Returns 0, or the error number when the loop could not be set up.
  int Start(UniqueFd listener);
  // Stops accepting: when it returns, the listener is closed and no connection is
  // accepted any more. Connections already accepted are served to their end. false when
  // closing the listener failed (*error_number says why).
  bool StopAccepting(int* error_number = nullptr);
  // Ends the loop thread; connections it still owns are closed.
  void Quit();

  // A worker gives a connection back: its phase kSending (reply_deadline set) or
  // kLingering (sending side already shut).
  void HandBack(Connection* connection);
  // A worker is done with a connection and closes it.
  void Release(Connection* connection);

  int OpenConnections() const { return open_.load(); }
  int AcceptedConnections() const { return accepted_.load(); }

 private:
  using Deadlines = std::multimap<Clock::time_point, Connection*>;

  void Run();
  void Wake();
  // Accepts what the listener holds, a batch at most; true when the batch was full and
  // more may wait.
  bool AcceptAll();
  // At the connection bound: makes room as limits_.at_bound says; false when the new
  // client must wait in the backlog.
  bool MakeRoom();
  // With no descriptor left: accepts one waiting client through the reserve descriptor
  // and closes it, so that it hears at once instead of hanging in the backlog.
  void TurnAwayWithReserve();
  void SetAccepting(bool accepting);
  // false when the close failed, with *error_number.
  bool CloseListener(int* error_number);
  void Read(Connection* connection);
  void HandOver(Connection* connection);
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
  void Delete(Connection* connection);

  const LoopLimits limits_;
  ConnectionHandler& handler_;

  UniqueFd epoll_;
  UniqueFd wake_;  // eventfd: workers and the owner wake the loop through it
  UniqueFd listener_;
  // Held open so that, when every descriptor is taken, one can be let go to accept a
  // waiting client and close it cleanly.
  UniqueFd reserve_;
  std::thread thread_;

  // Owned by the loop thread.
  std::vector<Connection*> by_descriptor_;  // connections the loop owns, by socket
  Deadlines deadlines_;
  bool accepting_ = false;  // the listener is in the epoll set
  Clock::time_point accept_pause_until_{};

  std::atomic<int> open_{0};
  std::atomic<int> accepted_{0};
  std::atomic<bool> quit_{false};

  std::mutex mutex_;  // guards what follows
  std::condition_variable listener_closed_;
  std::vector<Connection*> handed_back_;
  bool stop_accepting_ = false;
  bool listener_open_ = false;
  int close_error_ = 0;  // the listener's failed close
};

}  // namespace ludora
