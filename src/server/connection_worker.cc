// The connection worker: one thread per connection. It accepts, hands the accept over to
// a new worker at once so the next client never waits for this one, then reads, logs and
// routes the request line and closes the connection whichever way the handler ended.
#include <strings.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <thread>

#include "server/reply.h"
#include "server/request_line.h"
#include "server/server.h"

namespace ludora {
namespace {

constexpr const char* kWorkerWhere = "服务器:";
constexpr int kRequestLineCapacity = 2000;
constexpr auto kRetryPause = std::chrono::milliseconds(100);
// What a client may still send after its reply before the close, and how long it may
// take: enough for any header block, too little to hold a worker hostage.
constexpr int kDrainBytes = 64 * 1024;
constexpr int kDrainSeconds = 2;

// Counts a worker in liveWorkers for as long as it holds its connection.
class LiveWorker {
 public:
  explicit LiveWorker(std::atomic<int>& live) : live_(live) { ++live_; }
  ~LiveWorker() { --live_; }
  LiveWorker(const LiveWorker&) = delete;
  LiveWorker& operator=(const LiveWorker&) = delete;

 private:
  std::atomic<int>& live_;
};

// Accepts one connection. A failed accept is logged and retried after a short pause, so
// the chain of workers never breaks; false once the server is stopping.
bool AcceptConnection(ServerState& server, CBlockSocket& connection, CSocketAddress& peer) {
  while (server.gate.EnterAccept()) {
    try {
      bool accepted = server.listenSocket.Accept(connection, peer);
      server.gate.LeaveAccept();
      if (!accepted) server.isListening = false;
      return accepted;
    } catch (const CBlockSocketException& failure) {
      server.gate.LeaveAccept();
      server.log.LogError(kWorkerWhere, failure);
      std::this_thread::sleep_for(kRetryPause);
    }
  }
  return false;
}

// Starts the worker that accepts the next connection, retrying after a pause while
// threads cannot be started, unless the server is stopping.
void StartNextWorker(ServerState& server) {
  while (!server.gate.Stopping()) {
    int error_number = StartWorker(server);
    if (error_number == 0) return;
    server.log.LogError(kWorkerWhere, CBlockSocketException(kThreadLabel, error_number));
    std::this_thread::sleep_for(kRetryPause);
  }
}

// Reads, logs and routes one request line and runs its handler. Any reply is sent by
// the handler; a request that is not served gets none.
void ServeRequest(ServerState& server, CHttpBlockSocket& connection, const CSocketAddress& peer,
                  const std::string& worker_start_date) {
  char line[kRequestLineCapacity];
  connection.ReadHeaderLine(line, kRequestLineCapacity, server.config.server.read_timeout_s);
  server.log.LogRequest(server.connectionNumber, server.liveWorkers, line, peer);

  std::optional<RequestLine> parsed = ParseRequestLine(line);
  if (!parsed || strcasecmp(parsed->method.c_str(), "GET") != 0) return;
  const RouteTable::Entry* route = server.routes.Find(parsed->target);
  if (route == nullptr || route->handler == nullptr) return;

  Request request{parsed->target, connection, server.config, worker_start_date};
  route->handler(request);
}

// The end of every served connection: the sending side is shut first and what the client
// still sends is drained, so unread header lines cannot turn the close into a reset that
// destroys the reply on the client's side.
void CloseConnection(CHttpBlockSocket& connection) {
  connection.ShutdownSend();
  connection.Drain(kDrainBytes, kDrainSeconds);
  connection.Close();
}

void Serve(ServerState& server) {
  const std::string worker_start_date = HttpDate(std::time(nullptr), kFileDateFormat);
  if (!server.gate.AcquireSlot()) return;
  SlotHolder slot(server.gate);

  CHttpBlockSocket connection;
  CSocketAddress peer;
  if (!AcceptConnection(server, connection, peer)) return;
  ++server.connectionNumber;
  LiveWorker live(server.liveWorkers);
  StartNextWorker(server);

  try {
    ServeRequest(server, connection, peer, worker_start_date);
    CloseConnection(connection);
  } catch (const CBlockSocketException& failure) {
    server.log.LogError(kWorkerWhere, failure);
    connection.CloseQuietly();
  } catch (const std::exception& failure) {
    // Nothing but the socket layer should throw; if something does, this connection is
    // lost but the server is not.
    std::fprintf(stderr, "ludora: request failed: %s\n", failure.what());
    connection.CloseQuietly();
  }
}

}  // namespace

void ServeConnection(ServerState& server) {
  Serve(server);
  server.gate.ThreadEnded();
}

}  // namespace ludora
