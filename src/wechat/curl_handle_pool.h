// Kept connections to WeChat: idle libcurl easy handles, each still holding the
// connections of its last transfers, lent to one transfer at a time.
//
// libcurl's own way to share a connection cache between handles (a share handle with
// CURL_LOCK_DATA_CONNECT) is documented as unsupported across concurrent threads, so
// connections travel between threads inside their easy handle instead: a worker takes an
// idle handle, performs its transfer on it (reusing a live connection libcurl kept in
// it, or opening one), and gives it back. A handle is never used by two threads at once.
//
//   CurlHandlePool::Lease handle = pool.Take("https://api.mch.weixin.qq.com:443");
//   curl_easy_setopt(handle.get(), ...);  curl_easy_perform(handle.get());
//   // the handle goes back to the pool, its options reset, when the lease ends
//
// Ownership: the pool owns its idle handles; a Lease owns the handle it carries until it
// hands it back (or, past the pool's capacity, cleans it up). The pool must outlive every
// Lease it gave out. Thread-safety: Take, the return of a lease and CloseIdle may be
// called from any number of threads at once; one Lease is used by one thread at a time.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <memory>
#include <utility>

namespace ludora {

struct CurlEasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

class CurlHandlePool {
 public:
  class Lease {
   public:
    Lease() = default;
    ~Lease() { Release(); }
    Lease(Lease&& other) noexcept
        : pool_(std::exchange(other.pool_, nullptr)),
          key_(std::move(other.key_)),
          handle_(std::move(other.handle_)) {}
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    CURL* get() const { return handle_.get(); }
    explicit operator bool() const { return handle_ != nullptr; }

    // Gives the handle back now (or cleans it up when the pool is full); the lease is
    // empty afterwards. Safe to call twice.
    void Release();

   private:
    friend class CurlHandlePool;
    Lease(CurlHandlePool* pool, std::string key, CurlEasy handle)
        : pool_(pool), key_(std::move(key)), handle_(std::move(handle)) {}

    CurlHandlePool* pool_ = nullptr;
    std::string key_;
    CurlEasy handle_;
  };

  // Keeps at most capacity idle handles, each for at most idle_limit; every handle it
  // makes is attached to share (nullptr for none). A handle idle that long is one a
  // past burst needed: its connection has most likely been closed by the peer and now
  // only holds descriptors, so it is cleaned up when another handle comes back.
  CurlHandlePool(std::size_t capacity, CURLSH* share,
                 std::chrono::steady_clock::duration idle_limit = std::chrono::seconds(60));
  ~CurlHandlePool();
  CurlHandlePool(const CurlHandlePool&) = delete;
  CurlHandlePool& operator=(const CurlHandlePool&) = delete;

  // The idle handle last given back under key, or a new one (with default options and
  // the pool's share) when there is none. key names where the handle's connections lead,
  // so that a lease finds the connection it needs; transfers whose connections must not
  // meet use different keys. An empty lease when libcurl cannot make a handle.
  Lease Take(const std::string& key);

  // Cleans up every idle handle, closing the connections they keep. Handles lent out
  // are not touched and come back as usual.
  void CloseIdle();

  std::size_t IdleCount();

 private:
  struct Idle {
    std::string key;
    CurlEasy handle;
    std::chrono::steady_clock::time_point since;
  };

  void GiveBack(std::string key, CurlEasy handle);

  const std::size_t capacity_;
  CURLSH* const share_;
  const std::chrono::steady_clock::duration idle_limit_;
  std::mutex mutex_;
  std::deque<Idle> idle_;  // oldest first
};

// True when result says the connection broke (nothing or only part of an answer came)
// and handle's transfer ran on a kept connection without opening one: the connection
// had died while it waited, and the request may be worth one more try on a fresh one.
// Failures of verification, time and the like are not that.
bool KeptConnectionBroke(CURL* handle, CURLcode result);

}  // namespace ludora
