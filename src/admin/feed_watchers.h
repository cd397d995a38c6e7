// FeedWatchers: the status page's live monitors, each a connection that gets the
// monitor's lines as Server-Sent Events for as long as it stays. One thread serves them
// all, writing without waiting, so watchers hold no thread of the admin listener and a
// health check or scrape is answered whatever they do. A watcher that does not take
// what it is sent is let go.
//
// Thread-safe. The thread starts in Start and ends in Stop, which closes every watcher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "admin/live_feed.h"
#include "base/unique_fd.h"

namespace ludora {

class FeedWatchers {
 public:
  // Watchers cost a descriptor and a little memory each, no thread.
  static constexpr size_t kMostWatchers = 64;

  // feed must outlive the watchers.
  explicit FeedWatchers(LiveFeed& feed);
  ~FeedWatchers();  // Stop
  FeedWatchers(const FeedWatchers&) = delete;
  FeedWatchers& operator=(const FeedWatchers&) = delete;

  // Starts the thread; false when it cannot be started.
  bool Start();
  // Closes every watcher and ends the thread; later watchers are closed at once.
  void Stop();

  // One watcher's place, held from the request until its socket is adopted; a place not
  // adopted is given back when it is destroyed.
  class Place {
   public:
    Place(Place&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Place& operator=(Place&&) = delete;
    ~Place();

   private:
    friend class FeedWatchers;
    explicit Place(FeedWatchers* owner) : owner_(owner) {}
    FeedWatchers* owner_;
  };
  // A place, or nothing when kMostWatchers watch already.
  std::optional<Place> Reserve();
  // Takes the watcher's socket: first (the answer's head) goes out, then every line
  // numbered above after as it comes, and a heartbeat when nothing comes for a while.
  void Adopt(Place place, UniqueFd socket, std::string first, uint64_t after);

  size_t Watching() const;

 private:
  struct Watcher {
    UniqueFd socket;
    uint64_t after = 0;
    std::string pending;  // what the socket has not taken yet
    std::chrono::steady_clock::time_point last_sent{};
    bool wants_out = false;  // registered for EPOLLOUT
  };

  void Run();
  void Wake();
  void TakeAdopted();
  // Appends what each watcher has not seen yet, or a heartbeat; sends without waiting.
  void Feed(std::chrono::steady_clock::time_point now);
  // false when the watcher must go: gone, or not taking what it is sent.
  bool Flush(Watcher& watcher);
  void Drop(size_t index);

  LiveFeed& feed_;
  UniqueFd epoll_;
  UniqueFd wake_;
  std::thread thread_;
  std::vector<Watcher> watchers_;  // the thread's own

  mutable std::mutex mutex_;  // guards what follows
  std::vector<Watcher> adopted_;
  size_t places_ = 0;  // reserved or watching
  bool stopping_ = false;
};

}  // namespace ludora
