// The admin listener (admin.listen): what an operator watches, apart from the protocol
// port. GET /healthz answers 200 "ok" when the server takes connections, a database
// session can be had and the file store can be read, else 503 naming what failed;
// GET /metrics answers the process's metrics in the Prometheus text format.
//
// AdminListener owns its HTTP server and thread. Start and Stop are called from one
// thread; requests are served on the listener's own threads.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "config/config.h"
#include "data/db_pool.h"
#include "data/store_root.h"

namespace httplib {
class Server;
}

namespace ludora {

struct ServerState;

class AdminListener {
 public:
  AdminListener(const Config& config, ServerState& server, DbPool& databases,
                const StoreRoot& store);
  ~AdminListener();  // Stop
  AdminListener(const AdminListener&) = delete;
  AdminListener& operator=(const AdminListener&) = delete;

  // Binds admin.listen (port 0: a free one) and serves; false with *error when it cannot.
  bool Start(std::string* error);
  void Stop();
  int Port() const { return port_; }

  // "" when healthy, else what failed ("database", "store", "listener"), comma-separated.
  std::string Unhealthy() const;

 private:
  const Config& config_;
  ServerState& server_;
  DbPool& databases_;
  const StoreRoot& store_;
  std::unique_ptr<httplib::Server> http_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace ludora
