// The request and error logs: entry formats, and appending whole entries to files that
// are created, with their folder, when missing.
#include "log/server_log.h"

#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/json.h"
#include "log/visible_text.h"

namespace ludora {
namespace {

// Folders from the top down, each made 0750 when missing; existing ones are left as
// they are.
void MakeLogFolders(const std::filesystem::path& folder) {
  std::filesystem::path made;
  for (const std::filesystem::path& part : folder) {
    made /= part;
    mkdir(made.c_str(), 0750);
  }
}

}  // namespace

int OpenLogForAppend(const std::string& path) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY;
  int fd = open(path.c_str(), kFlags, 0640);
  if (fd >= 0) return fd;
  MakeLogFolders(std::filesystem::path(path).parent_path());
  return open(path.c_str(), kFlags, 0640);
}

std::string LogTimestamp() {
  timeval now{};
  gettimeofday(&now, nullptr);
  // localtime_r takes glibc's time-zone lock, which every worker would contend for on
  // every entry; the fields change once a second.
  thread_local time_t cached_second = -1;
  thread_local std::tm local{};
  if (now.tv_sec != cached_second) {
    localtime_r(&now.tv_sec, &local);
    cached_second = now.tv_sec;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d   %02d:%02d:%02d.%03d",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 1000));
  return text;
}

namespace {

ssize_t WriteOnce(int fd, const std::string& text) {
  ssize_t written;
  do {
    written = write(fd, text.data(), text.size());
  } while (written < 0 && errno == EINTR);
  return written;
}

}  // namespace

void LogFile::Append(const std::string& text) {
  // Writers share the open file: the kernel keeps each O_APPEND write whole and apart
  // from the others, so they need not queue behind one another. Opening, failing and
  // reopening take the file alone.
  ssize_t written = -1;
  int error = 0;
  bool tried = false;
  {
    std::shared_lock<std::shared_mutex> sharing(mutex_);
    if (file_) {
      written = WriteOnce(file_.Get(), text);
      if (written == static_cast<ssize_t>(text.size())) return;
      error = errno;
      tried = true;
    }
  }
  std::lock_guard<std::shared_mutex> hold(mutex_);
  if (!tried) {
    if (!file_) file_.Reset(OpenLogForAppend(path_));
    if (file_) written = WriteOnce(file_.Get(), text);
    error = errno;
  }
  const bool whole = written == static_cast<ssize_t>(text.size());
  if (!whole && !failing_) {
    std::fprintf(stderr, "ludora: cannot write the log %s: %s\n", path_.c_str(),
                 written < 0 ? std::strerror(error) : "short write");
  }
  failing_ = !whole;
  // A file that failed is opened afresh for the next entry: its folder may be back.
  if (!whole) file_.Reset();
}

void LogFile::Reopen() {
  std::lock_guard<std::shared_mutex> hold(mutex_);
  file_.Reset();
}

namespace {

// The length of line without its line end ("\r\n" or "\n"): what a log shows of it,
// the line end being the log's own.
size_t WithoutLineEnd(std::string_view line) {
  size_t end = line.size();
  if (end > 0 && line[end - 1] == '\n') {
    --end;
    if (end > 0 && line[end - 1] == '\r') --end;
  }
  return end;
}

bool IsProtocolVersion(std::string_view word) {
  constexpr std::string_view kHttp = "http/";
  if (word.size() < kHttp.size()) return false;
  for (size_t i = 0; i < kHttp.size(); ++i) {
    char ch = word[i];
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch != kHttp[i]) return false;
  }
  return true;
}

// Where the target of line ends, as a reader of the line sees it: before the protocol
// version when the line ends with one, else before the line end. Blanks inside the
// target (which the server itself cuts at) stay part of it.
size_t TargetEnd(std::string_view line) {
  line = line.substr(0, WithoutLineEnd(line));
  const size_t blank = line.rfind(' ');
  if (blank != std::string_view::npos && IsProtocolVersion(line.substr(blank + 1))) return blank;
  return line.size();
}

// A request line as a log shows it: its text with control bytes escaped, then its own
// line end.
std::string ShownRequestLine(std::string_view line) {
  const size_t end = WithoutLineEnd(line);
  return EscapeControlBytes(line.substr(0, end)) + std::string(line.substr(end));
}

}  // namespace

std::string MaskPersonal(std::string_view request_line) {
  static constexpr std::string_view kKeys[] = {"idcard", "enrolltelephone", "telephone2"};
  constexpr size_t kKeptHead = 3;
  constexpr size_t kKeptTail = 4;
  std::string masked(request_line);
  const size_t target_end = TargetEnd(request_line);
  for (std::string_view key : kKeys) {
    for (size_t at = masked.find(key); at != std::string::npos; at = masked.find(key, at + 1)) {
      const size_t start = at + key.size() + 1;  // past the key and its "="
      if (start >= target_end) break;
      size_t end = masked.find('&', start);
      if (end == std::string::npos || end > target_end) end = target_end;
      const size_t length = end - start;
      const bool keep_ends = length > kKeptHead + kKeptTail;
      const size_t from = keep_ends ? start + kKeptHead : start;
      const size_t to = keep_ends ? end - kKeptTail : end;
      for (size_t i = from; i < to; ++i) masked[i] = '*';
    }
  }
  return masked;
}

ServerLog::ServerLog(MonitorList& monitor, std::string requests_path, std::string errors_path,
                     bool mask_personal, bool json)
    : monitor_(monitor),
      mask_personal_(mask_personal),
      json_(json),
      requests_(std::move(requests_path)),
      errors_(std::move(errors_path)) {}

void ServerLog::Reopen() {
  requests_.Reopen();
  errors_.Reopen();
}

void ServerLog::LogRequest(int connection_number, int live_workers,
                           std::string_view request_line, const LoggedClient& client,
                           std::string* held) {
  std::string timestamp = LogTimestamp();
  char first[128];
  std::snprintf(first, sizeof first, "服务器连接 # %d \t\t当前工作线程数 ： %d ",
                connection_number, live_workers);
  std::string address =
      "     IP地址：" + std::string(client.address) + " 端口：" + std::to_string(client.port);
  std::string time = "     时间：" + timestamp;
  std::string request =
      "     请求：" +
      ShownRequestLine(mask_personal_ ? MaskPersonal(request_line) : std::string(request_line));

  std::lock_guard<std::mutex> hold(requests_mutex_);
  monitor_.Clear();
  monitor_.Add(first);
  monitor_.Add(address);
  monitor_.Add(time);
  monitor_.Add(request);
  if (json_) return;
  std::string entry = first + ("\t" + address) + "\t" + time + "\n" + request;
  if (held != nullptr) {
    *held = std::move(entry);
  } else {
    requests_.Append(entry);
  }
}

void ServerLog::WriteHeld(std::string& held) {
  if (held.empty()) return;
  requests_.Append(held);
  held.clear();
}

void ServerLog::LogOutcome(const Outcome& outcome) {
  if (!json_) {
    std::string line = std::string(outcome.held_entry);
    line += "     结果：# " + std::to_string(outcome.connection_number) + " " +
            (outcome.replied ? "replied" : "closed " + std::string(outcome.reason)) + ", " +
            std::to_string(outcome.bytes) + " bytes, " + std::to_string(outcome.ms) + " ms\n";
    requests_.Append(line);
    return;
  }
  std::string request_line(outcome.request_line);
  while (!request_line.empty() && (request_line.back() == '\n' || request_line.back() == '\r')) {
    request_line.pop_back();
  }
  if (mask_personal_) request_line = MaskPersonal(request_line);
  JsonObject entry;
  entry.Add("time", LogTimestamp())
      .AddNumber("connection", outcome.connection_number)
      .AddNumber("workers", outcome.live_workers)
      .Add("client", outcome.client.address)
      .AddNumber("port", outcome.client.port)
      .Add("request", request_line)
      .Add("outcome", outcome.replied ? "replied" : "closed")
      .Add("reason", outcome.replied ? "" : outcome.reason)
      .AddNumber("bytes", outcome.bytes)
      .AddNumber("ms", outcome.ms);
  requests_.Append(entry.Finish() + "\n");
}

void ServerLog::LogError(std::string_view where, std::string_view label, int error_number) {
  // The old window's 49-character message buffer, its terminating zero included.
  constexpr size_t kMessageBytes = 48;
  LogFailure(kSocketFailure, where, SocketErrorText(label, error_number, kMessageBytes));
}

void ServerLog::LogNote(std::string_view note) {
  const std::string line = EscapeControlBytes(note) + "\t     时间：" + LogTimestamp();
  std::lock_guard<std::mutex> hold(requests_mutex_);
  monitor_.Add(line);
  requests_.Append(line + "\n");
}

namespace {

ServerLog::HeldKind KindOf(std::string_view label) {
  if (label == kSocketFailure) return ServerLog::kSocketHeld;
  if (label == kDatabaseFailure) return ServerLog::kDatabaseHeld;
  if (label == kWechatFailure) return ServerLog::kWechatHeld;
  if (label == kStoreFailure) return ServerLog::kStoreHeld;
  if (label == kPaymentFailure) return ServerLog::kPaymentHeld;
  return ServerLog::kOtherHeld;
}

}  // namespace

void ServerLog::LogFailure(std::string_view label, std::string_view where,
                           std::string_view message) {
  const RepeatGate::Verdict verdict = repeats_.Admit(label, where, message);
  if (!verdict.goes_out) {
    held_[KindOf(label)].fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const std::string held =
      verdict.held_before == 0
          ? std::string()
          : " (" + std::to_string(verdict.held_before) + " more since the last entry)";
  std::string timestamp = LogTimestamp();
  const std::string head[] = {"", std::string(label), "     " + std::string(where)};
  const std::string tail = "     时间：" + timestamp;
  const std::string in_file = "     错误信息：" + EscapeControlBytes(message) + held;
  const std::string on_monitor =
      "     错误信息：" + EscapeControlBytes(MonitorMessage(label, message)) + held;

  std::lock_guard<std::mutex> hold(errors_mutex_);
  std::string entry;
  for (const std::string& line : head) {
    monitor_.Add(line);
    entry += line + "\n";
  }
  monitor_.Add(on_monitor);
  monitor_.Add(tail);
  entry += in_file + "\n" + tail + "\n";
  errors_.Append(entry);
}

}  // namespace ludora
