// The request and error logs: entry formats, and appending whole entries to files that
// are created, with their folder, when missing.
#include "server/server_log.h"

#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

namespace ludora {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileOwner = std::unique_ptr<std::FILE, FileCloser>;

// Opens path for appending, creating its folder first when needed.
FileOwner OpenForAppend(const std::string& path) {
  FileOwner file(std::fopen(path.c_str(), "ae"));
  if (file) return file;
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  return FileOwner(std::fopen(path.c_str(), "ae"));
}

// Appends text to the log at path and flushes it. A log that cannot be written must not
// stop the server; the operator hears of it once on standard error, until it recovers.
void AppendEntry(const std::string& path, const std::string& text, bool& failing) {
  FileOwner file = OpenForAppend(path);
  bool written = file && std::fwrite(text.data(), 1, text.size(), file.get()) == text.size() &&
                 std::fflush(file.get()) == 0;
  if (!written && !failing) {
    std::fprintf(stderr, "ludora: cannot write the log %s: %s\n", path.c_str(),
                 std::strerror(errno));
  }
  failing = !written;
}

}  // namespace

std::string LogTimestamp() {
  timeval now{};
  gettimeofday(&now, nullptr);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d   %02d:%02d:%02d.%03d",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 1000));
  return text;
}

ServerLog::ServerLog(MonitorList& monitor, std::string requests_path, std::string errors_path)
    : monitor_(monitor),
      requests_path_(std::move(requests_path)),
      errors_path_(std::move(errors_path)) {}

void ServerLog::LogRequest(int connection_number, int live_workers,
                           std::string_view request_line, const CSocketAddress& peer) {
  std::string timestamp = LogTimestamp();
  char first[128];
  std::snprintf(first, sizeof first, "服务器连接 # %d \t\t当前工作线程数 ： %d ",
                connection_number, live_workers);
  std::string address =
      "     IP地址：" + peer.DottedAddress() + " 端口：" + std::to_string(peer.Port());
  std::string time = "     时间：" + timestamp;
  std::string request = "     请求：" + std::string(request_line);

  std::lock_guard<std::mutex> hold(requests_mutex_);
  monitor_.Clear();
  monitor_.Add(first);
  monitor_.Add(address);
  monitor_.Add(time);
  monitor_.Add(request);
  AppendEntry(requests_path_, first + ("\t" + address) + "\t" + time + "\n" + request,
              requests_failing_);
}

void ServerLog::LogError(std::string_view where, const CBlockSocketException& exception) {
  constexpr unsigned kMessageCapacity = 49;
  std::string timestamp = LogTimestamp();
  const std::string lines[] = {
      "",
      "WINSOCK错误",
      "     " + std::string(where),
      "     错误信息：" + exception.ErrorMessage(kMessageCapacity - 1),
      "     时间：" + timestamp,
  };

  std::lock_guard<std::mutex> hold(errors_mutex_);
  std::string entry;
  for (const std::string& line : lines) {
    monitor_.Add(line);
    entry += line + "\n";
  }
  AppendEntry(errors_path_, entry, errors_failing_);
}

}  // namespace ludora
