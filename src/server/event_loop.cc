// The event loop. Every connection it owns is registered one-shot: an event disarms it,
// and the loop re-arms it only while it still owns the connection, so a connection
// handed to a worker never produces an event the loop could misread.
//
// Deadlines live in one ordered map: a connection has at most one at a time (the request
// line's, the reply's, or the lingering close's), and the loop sleeps until the nearest.
#include "server/event_loop.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "metrics/process_metrics.h"
#include "net/block_socket.h"
#include "server/reply.h"

namespace ludora {
namespace {

constexpr const char* kWorkerWhere = "服务器:";
constexpr const char* kMainWhere = "主程序：";
constexpr uint64_t kListenerTag = ~uint64_t{0};
constexpr uint64_t kWakeTag = ~uint64_t{0} - 1;
constexpr int kAcceptBatch = 64;
constexpr int kEventBatch = 256;
// A failed accept (no descriptors left, no memory) is retried after this pause, so the
// loop neither spins nor stops accepting for good.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);
// What a client may still send after its reply before the close, and how long it may
// take: enough for any header block, too little to matter.
constexpr int kDrainBytes = 64 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr auto kStopWait = std::chrono::seconds(2);
// How many deadlines are looked through for a silent connection to close at the bound.
constexpr int kShedScan = 256;

void LogSocketError(ServerLog& log, const char* label, int error_number) {
  log.LogError(kWorkerWhere, CBlockSocketException(label, error_number));
}

// The file-format date of now, formatted once a second at most.
const std::string& AcceptDate() {
  static std::time_t cached_second = 0;
  static std::string cached;
  std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    cached_second = now;
    cached = HttpDate(now, kFileDateFormat);
  }
  return cached;
}

}  // namespace

EventLoop::EventLoop(const ServerConfig& config, ServerLog& log,
                     std::function<void(Connection*)> on_request_line)
    : config_(config),
      trusted_(config.trusted_proxies),
      log_(log),
      on_request_line_(std::move(on_request_line)) {}

EventLoop::~EventLoop() { Quit(); }

int EventLoop::Start(UniqueFd listener) {
  epoll_.Reset(epoll_create1(EPOLL_CLOEXEC));
  wake_.Reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!epoll_ || !wake_) return errno;
  int flags = fcntl(listener.Get(), F_GETFL);
  if (flags < 0 || fcntl(listener.Get(), F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  listener_ = std::move(listener);
  listener_open_ = true;

  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.u64 = kWakeTag;
  epoll_event listen{};
  listen.events = EPOLLIN;
  listen.data.u64 = kListenerTag;
  if (epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, wake_.Get(), &wake) != 0 ||
      epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, listener_.Get(), &listen) != 0) {
    return errno;
  }
  accepting_ = true;
  try {
    thread_ = std::thread(&EventLoop::Run, this);
  } catch (const std::system_error& failure) {
    return failure.code().value() != 0 ? failure.code().value() : EAGAIN;
  }
  return 0;
}

void EventLoop::StopAccepting() {
  std::unique_lock<std::mutex> hold(mutex_);
  stop_accepting_ = true;
  if (!listener_open_) return;
  if (!thread_.joinable()) {
    hold.unlock();
    CloseListener();
    return;
  }
  hold.unlock();
  Wake();
  hold.lock();
  listener_closed_.wait_for(hold, kStopWait, [this] { return !listener_open_; });
}

void EventLoop::Quit() {
  if (thread_.joinable()) {
    quit_ = true;
    Wake();
    thread_.join();
  }
  for (Connection*& connection : by_descriptor_) {
    if (connection != nullptr) Close(connection);
  }
  std::lock_guard<std::mutex> hold(mutex_);
  for (Connection* connection : handed_back_) {
    delete connection;
    --open_;
  }
  handed_back_.clear();
}

void EventLoop::HandBack(Connection* connection) {
  bool was_empty;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    was_empty = handed_back_.empty();
    handed_back_.push_back(connection);
  }
  if (was_empty) Wake();
}

void EventLoop::LogEnd(const Connection& connection) {
  if (!connection.request_logged) return;
  ServerLog::Outcome outcome;
  outcome.connection_number = connection.number;
  outcome.live_workers = connection.live_workers;
  outcome.client = &connection.client;
  outcome.request_line = connection.line;
  outcome.held_entry = connection.held_entry;
  outcome.replied = connection.reply_done && !connection.reply.Empty();
  outcome.reason = connection.close_reason;
  outcome.bytes = static_cast<long long>(connection.bytes_sent) + connection.file_sent;
  const Clock::duration took = Clock::now() - connection.accepted_at;
  outcome.ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  log_.LogOutcome(outcome);

  RequestMetrics& metrics = Metrics().requests;
  const int outcome_index = connection.met_failure  ? RequestMetrics::kError
                            : outcome.replied       ? RequestMetrics::kReplied
                                                    : RequestMetrics::kClosed;
  metrics.requests[connection.word_index][outcome_index].Add();
  metrics.seconds[connection.word_index].Observe(std::chrono::duration<double>(took).count());
  metrics.bytes_sent.Add(static_cast<uint64_t>(outcome.bytes));
  metrics.per_second.Add(std::time(nullptr));
}

void EventLoop::Release(Connection* connection) {
  LogEnd(*connection);
  delete connection;
  // At the bound the loop has stopped accepting; it must hear that room was made.
  if (open_.fetch_sub(1) >= config_.max_connections) Wake();
}

void EventLoop::Wake() {
  uint64_t one = 1;
  // A full counter already wakes the loop; nothing is lost when the write fails.
  ssize_t ignored = write(wake_.Get(), &one, sizeof one);
  (void)ignored;
}

void EventLoop::Run() {
  std::vector<epoll_event> events(kEventBatch);
  while (!quit_) {
    int timeout = MillisecondsToNextDeadline();
    if (!accepting_ && listener_open_ && accept_pause_until_ != Clock::time_point{}) {
      auto pause = std::chrono::ceil<std::chrono::milliseconds>(accept_pause_until_ - Clock::now());
      int pause_ms = static_cast<int>(std::max<long long>(pause.count(), 0));
      timeout = timeout < 0 ? pause_ms : std::min(timeout, pause_ms);
    }
    int ready = epoll_wait(epoll_.Get(), events.data(), kEventBatch, timeout);
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < ready; ++i) {
      const uint64_t tag = events[i].data.u64;
      if (tag == kWakeTag) {
        uint64_t count;
        ssize_t ignored = read(wake_.Get(), &count, sizeof count);
        (void)ignored;
        continue;
      }
      if (tag == kListenerTag) {
        AcceptAll();
        continue;
      }
      if (tag >= by_descriptor_.size() || by_descriptor_[tag] == nullptr) continue;
      Connection* connection = by_descriptor_[tag];
      switch (connection->phase) {
        case Connection::Phase::kReading: ReadRequestLine(connection); break;
        case Connection::Phase::kSending: ContinueSending(connection); break;
        case Connection::Phase::kLingering: Linger(connection); break;
        case Connection::Phase::kInWorker: break;
      }
    }
    TakeHandedBack();
    bool close_listener;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      close_listener = stop_accepting_ && listener_open_;
    }
    if (close_listener) {
      // Clients whose connection the kernel has already completed are taken in and
      // served: closing the listener would reset them.
      while (listener_open_ && AcceptAll()) {
      }
      CloseListener();
    }
    if (!accepting_ && listener_open_ && open_ < config_.max_connections &&
        Clock::now() >= accept_pause_until_) {
      accept_pause_until_ = {};
      SetAccepting(true);
    }
    ExpireDeadlines();
  }
}

void EventLoop::SetAccepting(bool accepting) {
  if (accepting == accepting_ || !listener_open_) return;
  epoll_event listen{};
  listen.events = accepting ? static_cast<uint32_t>(EPOLLIN) : 0u;
  listen.data.u64 = kListenerTag;
  epoll_ctl(epoll_.Get(), EPOLL_CTL_MOD, listener_.Get(), &listen);
  accepting_ = accepting;
}

void EventLoop::CloseListener() {
  if (epoll_) epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, listener_.Get(), nullptr);
  accepting_ = false;
  int fd = listener_.Release();
  if (close(fd) != 0 && errno != EINTR) {
    log_.LogError(kMainWhere, CBlockSocketException("关闭套接字(Close)", errno));
  }
  std::lock_guard<std::mutex> hold(mutex_);
  listener_open_ = false;
  listener_closed_.notify_all();
}

bool EventLoop::AcceptAll() {
  for (int i = 0; i < kAcceptBatch; ++i) {
    if (open_ >= config_.max_connections && !ShedIdleConnection()) {
      SetAccepting(false);
      return false;
    }
    CSocketAddress peer;
    socklen_t size = CSocketAddress::kSize;
    int fd = accept4(listener_.Get(), peer.Raw(), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
      LogSocketError(log_, "接受连接(Accept)", errno);
      SetAccepting(false);
      accept_pause_until_ = Clock::now() + kAcceptRetryPause;
      return false;
    }
    auto* connection = new Connection;
    connection->socket.Reset(fd);
    connection->peer = peer;
    connection->client = peer;
    connection->number = ++accepted_;
    connection->start_date = AcceptDate();
    connection->accepted_at = Clock::now();
    ++open_;
    if (static_cast<size_t>(fd) >= by_descriptor_.size()) by_descriptor_.resize(fd + 1024);
    by_descriptor_[fd] = connection;
    SetDeadline(connection, Clock::now() + std::chrono::seconds(config_.read_timeout_s));
    // The request usually arrives with the connection: read before waiting for it.
    ReadRequestLine(connection);
  }
  return true;
}

bool EventLoop::ShedIdleConnection() {
  // Reading deadlines follow the order of the accepts, so the first silent connection
  // met is the one that has been silent longest.
  int looked_at = 0;
  for (const auto& [when, connection] : deadlines_) {
    if (++looked_at > kShedScan) break;
    if (connection->phase == Connection::Phase::kReading && connection->buffered == 0) {
      LogSocketError(log_, "接收超时(Receive timeout)", 0);
      Close(connection);
      return true;
    }
  }
  return false;
}

void EventLoop::ExpectProbeFrom(uint16_t port) {
  probe_ports_[next_probe_.fetch_add(1) % kProbePorts].store(port);
}

bool EventLoop::IsQuietProbe(const Connection& connection) {
  const uint16_t port = connection.peer.Port();
  if (connection.buffered != 0 || port == 0) return false;
  for (std::atomic<uint16_t>& kept : probe_ports_) {
    uint16_t expected = port;
    if (kept.compare_exchange_strong(expected, 0)) return true;
  }
  return false;
}

void EventLoop::ReadRequestLine(Connection* connection) {
  if (connection->reading_headers) {
    if (ReadHeaderBlock(connection)) HandOver(connection);
    return;
  }
  for (;;) {
    const int room = Connection::kReadBufferSize - connection->buffered;
    if (room == 0) {
      // A full buffer without a line feed: no request line fits.
      LogSocketError(log_, "获取头部信息(ReadHeaderLine)", 0);
      Close(connection);
      return;
    }
    ssize_t got = recv(connection->socket.Get(), connection->buffer.data() + connection->buffered,
                       static_cast<size_t>(room), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        Watch(connection, EPOLLIN | EPOLLRDHUP);
        return;
      }
      LogSocketError(log_, "接收数据(Receive)", errno);
      Close(connection);
      return;
    }
    if (got == 0) {
      if (!IsQuietProbe(*connection)) LogSocketError(log_, "获取头部信息(ReadHeaderLine)", 0);
      Close(connection);
      return;
    }
    connection->buffered += static_cast<int>(got);
    if (config_.proxy_protocol && !connection->proxy_header_read) {
      bool wait = false;
      if (!TakeProxyHeader(connection, &wait)) {
        if (wait) continue;
        return;
      }
    }
    const void* line_feed =
        std::memchr(connection->buffer.data(), '\n', static_cast<size_t>(connection->buffered));
    if (line_feed == nullptr) continue;

    const char* line_end = static_cast<const char*>(line_feed) + 1;
    connection->line.assign(connection->buffer.data(),
                            static_cast<size_t>(line_end - connection->buffer.data()));
    connection->header_complete = HeaderBlockEnds(*connection);
    // nginx names the client in a header after the line; only a trusted proxy may.
    if (!config_.proxy_protocol && trusted_.Contains(connection->peer)) {
      connection->head.assign(connection->buffer.data(),
                              static_cast<size_t>(connection->buffered));
      if (!connection->header_complete) {
        connection->reading_headers = true;
        if (ReadHeaderBlock(connection)) HandOver(connection);
        return;
      }
      if (std::optional<CSocketAddress> client = RealClient(connection->head)) {
        connection->client = *client;
      }
    }
    HandOver(connection);
    return;
  }
}

bool EventLoop::TakeProxyHeader(Connection* connection, bool* wait) {
  // A PROXY header from anyone but a trusted balancer could name any client at all.
  if (!trusted_.Contains(connection->peer)) {
    LogSocketError(log_, "代理头(PROXY header from an untrusted peer)", 0);
    Close(connection);
    return false;
  }
  size_t length = 0;
  const std::string_view read(connection->buffer.data(), static_cast<size_t>(connection->buffered));
  switch (ReadProxyHeader(read, Connection::kReadBufferSize, &length, &connection->client)) {
    case ProxyHeaderResult::kIncomplete:
      *wait = true;
      return false;
    case ProxyHeaderResult::kInvalid:
      LogSocketError(log_, "代理头(PROXY header)", 0);
      Close(connection);
      return false;
    case ProxyHeaderResult::kRead:
      break;
  }
  std::memmove(connection->buffer.data(), connection->buffer.data() + length,
               static_cast<size_t>(connection->buffered) - length);
  connection->buffered -= static_cast<int>(length);
  connection->proxy_header_read = true;
  return true;
}

bool EventLoop::ReadHeaderBlock(Connection* connection) {
  // Enough for the headers nginx adds; a block that does not end by then names nobody.
  constexpr size_t kMostHeaderBytes = 8192;
  const auto ends = [connection] {
    const std::string_view after_line =
        std::string_view(connection->head).substr(connection->line.size() - 1);
    return after_line.find("\n\r\n") != std::string_view::npos ||
           after_line.find("\n\n") != std::string_view::npos;
  };
  char chunk[2048];
  while (!ends() && connection->head.size() < kMostHeaderBytes) {
    const ssize_t got = recv(connection->socket.Get(), chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      Watch(connection, EPOLLIN | EPOLLRDHUP);
      return false;
    }
    if (got <= 0) break;  // the line is whole: the request is served with what came
    connection->head.append(chunk, static_cast<size_t>(got));
  }
  connection->header_complete = ends();
  if (connection->header_complete) {
    if (std::optional<CSocketAddress> client = RealClient(connection->head)) {
      connection->client = *client;
    }
  }
  connection->reading_headers = false;
  connection->head.clear();
  return true;
}

void EventLoop::HandOver(Connection* connection) {
  ClearDeadline(connection);
  by_descriptor_[connection->socket.Get()] = nullptr;
  connection->phase = Connection::Phase::kInWorker;
  on_request_line_(connection);
}

void EventLoop::ContinueSending(Connection* connection) {
  int error_number = 0;
  switch (SendSome(*connection, &error_number)) {
    case SendProgress::kBlocked:
      Watch(connection, EPOLLOUT);
      return;
    case SendProgress::kFailed:
      LogSocketError(log_, "发送数据(Send)", error_number);
      connection->close_reason = "send-failed";
      Close(connection);
      return;
    case SendProgress::kDone:
      connection->reply_done = true;
      break;
  }
  if (connection->header_complete) {
    Close(connection);
    return;
  }
  shutdown(connection->socket.Get(), SHUT_WR);
  connection->phase = Connection::Phase::kLingering;
  SetDeadline(connection, Clock::now() + kLingerTime);
  Linger(connection);
}

void EventLoop::Linger(Connection* connection) {
  char scratch[4096];
  for (;;) {
    ssize_t got = recv(connection->socket.Get(), scratch, sizeof scratch, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      Watch(connection, EPOLLIN | EPOLLRDHUP);
      return;
    }
    // The client closed (or reset), or has sent more than any header block holds.
    if (got <= 0 || (connection->drained += static_cast<int>(got)) >= kDrainBytes) {
      Close(connection);
      return;
    }
  }
}

void EventLoop::TakeHandedBack() {
  std::vector<Connection*> taken;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    taken.swap(handed_back_);
  }
  for (Connection* connection : taken) {
    by_descriptor_[connection->socket.Get()] = connection;
    if (connection->phase == Connection::Phase::kSending) {
      SetDeadline(connection, connection->reply_deadline);
      Watch(connection, EPOLLOUT);
    } else {
      SetDeadline(connection, Clock::now() + kLingerTime);
      Watch(connection, EPOLLIN | EPOLLRDHUP);
    }
  }
}

void EventLoop::ExpireDeadlines() {
  const Clock::time_point now = Clock::now();
  while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
    Connection* connection = deadlines_.begin()->second;
    if (connection->phase == Connection::Phase::kReading) {
      LogSocketError(log_, "接收超时(Receive timeout)", 0);
    } else if (connection->phase == Connection::Phase::kSending) {
      LogSocketError(log_, "发送超时(Send timeout)", 0);
      connection->close_reason = "send-timeout";
    }
    Close(connection);
  }
}

int EventLoop::MillisecondsToNextDeadline() const {
  if (deadlines_.empty()) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadlines_.begin()->first - Clock::now());
  return static_cast<int>(std::max<long long>(left.count(), 0));
}

void EventLoop::Watch(Connection* connection, uint32_t events) {
  epoll_event event{};
  event.events = events | EPOLLONESHOT;
  event.data.u64 = static_cast<uint64_t>(connection->socket.Get());
  int operation = connection->watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  if (epoll_ctl(epoll_.Get(), operation, connection->socket.Get(), &event) != 0) {
    Close(connection);
    return;
  }
  connection->watched = true;
}

void EventLoop::SetDeadline(Connection* connection, Clock::time_point when) {
  ClearDeadline(connection);
  connection->deadline = deadlines_.emplace(when, connection);
  connection->has_deadline = true;
}

void EventLoop::ClearDeadline(Connection* connection) {
  if (!connection->has_deadline) return;
  deadlines_.erase(connection->deadline);
  connection->has_deadline = false;
}

void EventLoop::Close(Connection* connection) {
  ClearDeadline(connection);
  const int fd = connection->socket.Get();
  if (fd >= 0 && static_cast<size_t>(fd) < by_descriptor_.size()) by_descriptor_[fd] = nullptr;
  LogEnd(*connection);
  delete connection;
  --open_;
}

}  // namespace ludora
