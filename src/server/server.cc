// Server start and stop. The listener is shut down before it is closed: on Linux a close
// alone does not wake a thread blocked in accept(), a shutdown does.
#include "server/server.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "data/db_session.h"
#include "wechat/curl_global.h"

namespace ludora {
namespace {

constexpr auto kStopPause = std::chrono::milliseconds(300);

CSocketAddress ListenerAddress(const ServerConfig& settings) {
  auto port = static_cast<uint16_t>(settings.port);
  if (settings.address.empty()) return CSocketAddress(INADDR_ANY, port);
  return CSocketAddress(settings.address, port);
}

}  // namespace

int StartWorker(ServerState& server) {
  server.gate.ThreadStarting();
  try {
    std::thread(ServeConnection, std::ref(server)).detach();
    return 0;
  } catch (const std::system_error& failure) {
    server.gate.ThreadEnded();
    return failure.code().value() != 0 ? failure.code().value() : EAGAIN;
  }
}

bool StartServer(ServerState& server) {
  // Both libraries are made ready once, before any worker can use them.
  CurlGlobalState();
  InitDatabaseLibrary();

  try {
    server.listenSocket.Create(SOCK_STREAM);
    server.listenSocket.Bind(ListenerAddress(server.config.server));
    server.listenSocket.Listen(server.config.server.backlog);
  } catch (const CBlockSocketException& failure) {
    server.listenSocket.CloseQuietly();
    server.log.LogError("主程序：", failure);
    return false;
  }
  server.isListening = true;
  server.connectionNumber = 0;

  if (int error_number = StartWorker(server); error_number != 0) {
    server.listenSocket.CloseQuietly();
    server.isListening = false;
    server.log.LogError("主程序：", CBlockSocketException(kThreadLabel, error_number));
    return false;
  }
  CSocketAddress bound = server.listenSocket.LocalAddress();
  server.log.Monitor().Add("HTTP服务器开始工作！");
  server.log.Monitor().Add("     IP地址：" + bound.DottedAddress() +
                           " 端口：" + std::to_string(bound.Port()));
  return true;
}

void StopServer(ServerState& server) {
  server.gate.Stop();
  if (server.isListening) {
    server.listenSocket.Shutdown();
    // The accepting worker sees the shutdown at once; wait for it to be out of accept()
    // so the descriptor cannot be reused under it.
    server.gate.WaitAcceptLeft(kStopPause);
    try {
      server.listenSocket.Close();
    } catch (const CBlockSocketException& failure) {
      server.log.LogError("主程序：", failure);
    }
  }
  server.isListening = false;
  server.connectionNumber = 0;
}

bool WaitForWorkers(ServerState& server, std::chrono::milliseconds grace) {
  return server.gate.WaitAllEnded(grace);
}

int ListeningPort(const ServerState& server) {
  return server.listenSocket.LocalAddress().Port();
}

}  // namespace ludora
