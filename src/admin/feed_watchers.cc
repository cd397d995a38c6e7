// The live monitors' thread: an epoll set of the watchers' sockets, to hear of each one
// leaving and of room to send, woken a few times a second to pass the feed's new lines
// on in one write per watcher.
#include "admin/feed_watchers.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <system_error>

#include "base/json.h"

namespace ludora {
namespace {

constexpr uint64_t kWakeTag = ~uint64_t{0};
// How often new lines are passed on: a person watches, and batching spares writes.
constexpr int kTickMs = 200;
// A write keeps proxies from timing the stream out, and finds a client that has gone.
constexpr auto kHeartbeat = std::chrono::seconds(15);
// What a watcher may have waiting before it counts as not reading: some thousand lines.
constexpr size_t kMostPending = 512 * 1024;

std::string Events(const std::vector<LiveFeed::Line>& lines) {
  std::string out;
  for (const LiveFeed::Line& line : lines) {
    // One JSON string per event: a line's \r and \n cannot end the event early, and the
    // page gets the line exactly as the monitor had it.
    out += "id: " + std::to_string(line.sequence) + "\ndata: " + JsonString(line.text) + "\n\n";
  }
  return out;
}

}  // namespace

FeedWatchers::Place::~Place() {
  if (owner_ == nullptr) return;
  std::lock_guard<std::mutex> hold(owner_->mutex_);
  --owner_->places_;
}

FeedWatchers::FeedWatchers(LiveFeed& feed) : feed_(feed) {}

FeedWatchers::~FeedWatchers() { Stop(); }

bool FeedWatchers::Start() {
  epoll_.Reset(epoll_create1(EPOLL_CLOEXEC));
  wake_.Reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!epoll_ || !wake_) return false;
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.u64 = kWakeTag;
  if (epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, wake_.Get(), &wake) != 0) return false;
  try {
    thread_ = std::thread(&FeedWatchers::Run, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void FeedWatchers::Stop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_) return;
    stopping_ = true;
    adopted_.clear();
  }
  if (thread_.joinable()) {
    Wake();
    thread_.join();
  }
  watchers_.clear();
}

std::optional<FeedWatchers::Place> FeedWatchers::Reserve() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (stopping_ || places_ >= kMostWatchers) return std::nullopt;
  ++places_;
  return Place(this);
}

void FeedWatchers::Adopt(Place place, UniqueFd socket, std::string first, uint64_t after) {
  place.owner_ = nullptr;  // the place passes to the watcher
  Watcher watcher;
  watcher.socket = std::move(socket);
  watcher.after = after;
  watcher.pending = std::move(first);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_) {
      --places_;
      return;  // the socket closes here
    }
    adopted_.push_back(std::move(watcher));
  }
  Wake();
}

size_t FeedWatchers::Watching() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return places_;
}

void FeedWatchers::Wake() {
  const uint64_t one = 1;
  ssize_t ignored = write(wake_.Get(), &one, sizeof one);
  (void)ignored;
}

void FeedWatchers::Run() {
  epoll_event events[64];
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (stopping_) return;
    }
    const int ready = epoll_wait(epoll_.Get(), events, 64, watchers_.empty() ? -1 : kTickMs);
    for (int i = 0; i < ready; ++i) {
      if (events[i].data.u64 == kWakeTag) {
        uint64_t count;
        ssize_t ignored = read(wake_.Get(), &count, sizeof count);
        (void)ignored;
        continue;
      }
      const int fd = static_cast<int>(events[i].data.u64);
      for (size_t w = 0; w < watchers_.size(); ++w) {
        if (watchers_[w].socket.Get() != fd) continue;
        // A watcher sends nothing after its request: readable means it has gone.
        char scratch[512];
        const bool gone = (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0 ||
                          ((events[i].events & EPOLLIN) != 0 &&
                           recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) <= 0);
        if (gone || !Flush(watchers_[w])) Drop(w);
        break;
      }
    }
    TakeAdopted();
    Feed(std::chrono::steady_clock::now());
  }
}

void FeedWatchers::TakeAdopted() {
  std::vector<Watcher> taken;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    taken.swap(adopted_);
  }
  for (Watcher& watcher : taken) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = static_cast<uint64_t>(watcher.socket.Get());
    if (epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, watcher.socket.Get(), &event) != 0) {
      std::lock_guard<std::mutex> hold(mutex_);
      --places_;
      continue;
    }
    watchers_.push_back(std::move(watcher));
  }
}

void FeedWatchers::Feed(std::chrono::steady_clock::time_point now) {
  const uint64_t newest = feed_.Newest();
  std::map<uint64_t, std::pair<std::string, uint64_t>> by_start;  // events after each start
  for (size_t w = 0; w < watchers_.size();) {
    Watcher& watcher = watchers_[w];
    if (watcher.after < newest) {
      auto found = by_start.find(watcher.after);
      if (found == by_start.end()) {
        const std::vector<LiveFeed::Line> lines =
            feed_.After(watcher.after, std::chrono::milliseconds(0));
        const uint64_t last = lines.empty() ? watcher.after : lines.back().sequence;
        found = by_start.emplace(watcher.after, std::make_pair(Events(lines), last)).first;
      }
      watcher.pending += found->second.first;
      watcher.after = found->second.second;
    }
    if (watcher.pending.empty() && now - watcher.last_sent >= kHeartbeat) watcher.pending = ":\n\n";
    if (!watcher.pending.empty()) watcher.last_sent = now;
    if (Flush(watcher)) {
      ++w;
    } else {
      Drop(w);
    }
  }
}

bool FeedWatchers::Flush(Watcher& watcher) {
  while (!watcher.pending.empty()) {
    const ssize_t sent = send(watcher.socket.Get(), watcher.pending.data(), watcher.pending.size(),
                              MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (sent <= 0) return false;
    watcher.pending.erase(0, static_cast<size_t>(sent));
  }
  if (watcher.pending.size() > kMostPending) return false;
  const bool wants_out = !watcher.pending.empty();
  if (wants_out != watcher.wants_out) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | (wants_out ? static_cast<uint32_t>(EPOLLOUT) : 0u);
    event.data.u64 = static_cast<uint64_t>(watcher.socket.Get());
    if (epoll_ctl(epoll_.Get(), EPOLL_CTL_MOD, watcher.socket.Get(), &event) != 0) return false;
    watcher.wants_out = wants_out;
  }
  return true;
}

void FeedWatchers::Drop(size_t index) {
  watchers_.erase(watchers_.begin() + static_cast<std::ptrdiff_t>(index));
  std::lock_guard<std::mutex> hold(mutex_);
  --places_;
}

}  // namespace ludora
