// The request log and the error log. Each entry goes to the monitor (the live view of the
// latest request and the errors after it) and is appended to its log file, which is
// created with its folder when missing. Each entry is written whole under a lock.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "net/block_socket.h"
#include "net/socket_address.h"

namespace ludora {

// The operator's live view: a list of lines that can be cleared. Both operations may be
// called from any thread.
class MonitorList {
 public:
  virtual ~MonitorList() = default;
  virtual void Clear() = 0;
  virtual void Add(const std::string& line) = 0;
};

// The local time to the millisecond as "%04d-%02d-%02d   %02d:%02d:%02d.%03d".
std::string LogTimestamp();

class ServerLog {
 public:
  ServerLog(MonitorList& monitor, std::string requests_path, std::string errors_path);

  // Clears the monitor and writes the four lines of a request entry to it and to the
  // request log: connection number and live workers, peer address, time, and the
  // request line as read (with its own line end).
  void LogRequest(int connection_number, int live_workers, std::string_view request_line,
                  const CSocketAddress& peer);

  // Writes the five lines of an error entry (empty, "WINSOCK错误", where, the message,
  // time) below what the monitor shows and to the error log. where is "服务器:" for a
  // worker, "主程序：" for the server's start and stop.
  void LogError(std::string_view where, const CBlockSocketException& exception);

  MonitorList& Monitor() { return monitor_; }

 private:
  MonitorList& monitor_;
  std::string requests_path_;
  std::string errors_path_;
  std::mutex requests_mutex_;
  std::mutex errors_mutex_;
  bool requests_failing_ = false;  // guarded by requests_mutex_
  bool errors_failing_ = false;    // guarded by errors_mutex_
};

}  // namespace ludora
