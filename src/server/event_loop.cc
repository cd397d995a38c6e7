// The event loop. Every connection it owns is registered one-shot: an event disarms it,
// and the loop re-arms it only while it still owns the connection, so a connection
// handed to a worker never produces an event the loop could misread.
//
// Deadlines live in one ordered map: a connection has at most one at a time (the
// request's, the reply's, or the lingering close's), and the loop sleeps until the nearest.
#include "server/event_loop.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace ludora {
namespace {

constexpr uint64_t kListenerTag = ~uint64_t{0};
constexpr uint64_t kWakeTag = ~uint64_t{0} - 1;
constexpr int kAcceptBatch = 64;
constexpr int kEventBatch = 256;
// What one recv may take: a whole request line and the headers a proxy adds, usually.
constexpr size_t kReadChunk = 4096;
// A failed accept (no descriptors left, no memory) is retried after this pause, so the
// loop neither spins nor stops accepting for good.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);
// What a client may still send after its reply before the close, and how long it may
// take: enough for any header block, too little to matter.
constexpr int kDrainBytes = 64 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr auto kStopWait = std::chrono::seconds(2);
// How many deadlines are looked through for a connection to close at the bound.
constexpr int kShedScan = 256;

constexpr const char* kReceiveTimeout = "接收超时(Receive timeout)";

UniqueFd OpenReserve() { return UniqueFd(open("/dev/null", O_RDONLY | O_CLOEXEC)); }

}  // namespace

EventLoop::EventLoop(const LoopLimits& limits, ConnectionHandler& handler)
    : limits_(limits), handler_(handler) {}

EventLoop::~EventLoop() { Quit(); }

int EventLoop::Start(UniqueFd listener) {
  epoll_.Reset(epoll_create1(EPOLL_CLOEXEC));
  wake_.Reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  reserve_ = OpenReserve();
  if (!epoll_ || !wake_ || !reserve_) return errno;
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

bool EventLoop::StopAccepting(int* error_number) {
  std::unique_lock<std::mutex> hold(mutex_);
  stop_accepting_ = true;
  if (listener_open_) {
    if (!thread_.joinable()) {
      hold.unlock();
      int failed = 0;
      CloseListener(&failed);
      hold.lock();
    } else {
      hold.unlock();
      Wake();
      hold.lock();
      listener_closed_.wait_for(hold, kStopWait, [this] { return !listener_open_; });
    }
  }
  if (close_error_ != 0 && error_number != nullptr) *error_number = close_error_;
  const bool closed = close_error_ == 0;
  close_error_ = 0;
  return closed;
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
    handler_.Ended(*connection);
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

void EventLoop::Release(Connection* connection) {
  handler_.Ended(*connection);
  delete connection;
  // At the bound the loop has stopped accepting; it must hear that room was made.
  if (open_.fetch_sub(1) >= limits_.max_connections) Wake();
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
        case Connection::Phase::kReading: Read(connection); break;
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
      int failed = 0;
      CloseListener(&failed);
    }
    if (!accepting_ && listener_open_ && open_ < limits_.max_connections &&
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

bool EventLoop::CloseListener(int* error_number) {
  if (epoll_) epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, listener_.Get(), nullptr);
  accepting_ = false;
  int fd = listener_.Release();
  const bool closed = close(fd) == 0 || errno == EINTR;
  if (!closed) *error_number = errno;
  std::lock_guard<std::mutex> hold(mutex_);
  if (!closed) close_error_ = *error_number;
  listener_open_ = false;
  listener_closed_.notify_all();
  return closed;
}

bool EventLoop::AcceptAll() {
  for (int i = 0; i < kAcceptBatch; ++i) {
    if (open_ >= limits_.max_connections && !MakeRoom()) {
      SetAccepting(false);
      return false;
    }
    CSocketAddress peer;
    socklen_t size = CSocketAddress::kSize;
    int fd = accept4(listener_.Get(), peer.Raw(), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
      const int failure = errno;
      handler_.SocketFailed("接受连接(Accept)", failure);
      if (failure == EMFILE || failure == ENFILE) TurnAwayWithReserve();
      SetAccepting(false);
      accept_pause_until_ = Clock::now() + kAcceptRetryPause;
      return false;
    }
    if (open_ >= limits_.max_connections) {
      // kCloseNew: the client hears at once that it is not served.
      handler_.SocketFailed("连接数已满(Connection limit)", 0);
      close(fd);
      continue;
    }
    Connection* connection = handler_.NewConnection();
    connection->socket.Reset(fd);
    connection->peer = peer;
    connection->client = peer;
    connection->number = ++accepted_;
    connection->accepted_at = Clock::now();
    ++open_;
    if (static_cast<size_t>(fd) >= by_descriptor_.size()) by_descriptor_.resize(fd + 1024);
    by_descriptor_[fd] = connection;
    SetDeadline(connection, connection->accepted_at + limits_.request_deadline);
    // The request usually arrives with the connection: read before waiting for it.
    Read(connection);
  }
  return true;
}

void EventLoop::TurnAwayWithReserve() {
  reserve_.Reset();
  const int fd = accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) close(fd);
  reserve_ = OpenReserve();
}

bool EventLoop::MakeRoom() {
  if (limits_.at_bound == LoopLimits::AtBound::kCloseNew) return true;
  // Reading deadlines follow the order of the accepts (but for requests whose large body
  // moved theirs later), so the first one met is the connection that has waited longest.
  int looked_at = 0;
  for (const auto& [when, connection] : deadlines_) {
    if (++looked_at > kShedScan) break;
    if (connection->phase != Connection::Phase::kReading) continue;
    if (limits_.at_bound == LoopLimits::AtBound::kShedSilent && !connection->input.empty()) {
      continue;
    }
    handler_.SocketFailed(kReceiveTimeout, 0);
    Close(connection);
    return true;
  }
  return false;
}

void EventLoop::Read(Connection* connection) {
  // Read into the stack and keep only what came: an idle connection holds no buffer, and
  // nothing is cleared that is not used.
  char chunk[kReadChunk];
  for (;;) {
    const size_t have = connection->input.size();
    if (have >= limits_.max_request_bytes) {
      // The handler lets no request grow this large; should one, it is not served.
      Close(connection);
      return;
    }
    const size_t room = std::min(limits_.max_request_bytes - have, kReadChunk);
    const ssize_t got = recv(connection->socket.Get(), chunk, room, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        Watch(connection, EPOLLIN | EPOLLRDHUP);
        return;
      }
      handler_.SocketFailed("接收数据(Receive)", errno);
      Close(connection);
      return;
    }
    connection->input.append(chunk, static_cast<size_t>(got));
    const bool ended = got == 0;
    switch (handler_.Frame(*connection, ended)) {
      case ConnectionHandler::Framing::kComplete:
        HandOver(connection);
        return;
      case ConnectionHandler::Framing::kRefused:
        Close(connection);
        return;
      case ConnectionHandler::Framing::kNeedMore:
        if (ended) {
          Close(connection);
          return;
        }
        if (connection->later_deadline != Clock::time_point{}) {
          SetDeadline(connection, connection->later_deadline);
          connection->later_deadline = {};
        }
        break;
    }
  }
}

void EventLoop::HandOver(Connection* connection) {
  ClearDeadline(connection);
  by_descriptor_[connection->socket.Get()] = nullptr;
  connection->phase = Connection::Phase::kInWorker;
  handler_.Dispatch(connection);
}

void EventLoop::ContinueSending(Connection* connection) {
  int error_number = 0;
  switch (SendSome(*connection, &error_number)) {
    case SendProgress::kBlocked:
      Watch(connection, EPOLLOUT);
      return;
    case SendProgress::kFailed:
      handler_.SocketFailed("发送数据(Send)", error_number);
      connection->close_reason = "send-failed";
      Close(connection);
      return;
    case SendProgress::kDone:
      connection->reply_done = true;
      break;
  }
  if (connection->input_complete) {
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
      handler_.SocketFailed(kReceiveTimeout, 0);
    } else if (connection->phase == Connection::Phase::kSending) {
      handler_.SocketFailed("发送超时(Send timeout)", 0);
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
  Delete(connection);
}

void EventLoop::Delete(Connection* connection) {
  handler_.Ended(*connection);
  delete connection;
  --open_;
}

}  // namespace ludora
