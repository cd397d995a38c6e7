// The pool of idle easy handles. Cleanups (which close connections, a TLS close each)
// happen outside the lock, so a slow peer never holds up other workers.
#include "wechat/curl_handle_pool.h"

#include <iterator>
#include <vector>

namespace ludora {

CurlHandlePool::Lease& CurlHandlePool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    Release();
    pool_ = std::exchange(other.pool_, nullptr);
    key_ = std::move(other.key_);
    handle_ = std::move(other.handle_);
  }
  return *this;
}

void CurlHandlePool::Lease::Release() {
  if (handle_ && pool_ != nullptr) {
    pool_->GiveBack(std::move(key_), std::move(handle_));
  }
  handle_.reset();
  pool_ = nullptr;
}

CurlHandlePool::CurlHandlePool(std::size_t capacity, CURLSH* share,
                               std::chrono::steady_clock::duration idle_limit)
    : capacity_(capacity), share_(share), idle_limit_(idle_limit) {}

CurlHandlePool::~CurlHandlePool() { CloseIdle(); }

CurlHandlePool::Lease CurlHandlePool::Take(const std::string& key) {
  {
    std::lock_guard hold(mutex_);
    // The newest match: its connection has waited least and is likeliest still open.
    for (auto entry = idle_.rbegin(); entry != idle_.rend(); ++entry) {
      if (entry->key == key) {
        CurlEasy handle = std::move(entry->handle);
        idle_.erase(std::next(entry).base());
        return Lease(this, key, std::move(handle));
      }
    }
  }
  CurlEasy handle(curl_easy_init());
  if (!handle) return Lease();
  if (share_ != nullptr && curl_easy_setopt(handle.get(), CURLOPT_SHARE, share_) != CURLE_OK) {
    return Lease();
  }
  return Lease(this, key, std::move(handle));
}

void CurlHandlePool::GiveBack(std::string key, CurlEasy handle) {
  // Nothing the last transfer pointed at (buffers, callbacks, certificates) may outlive
  // it; the reset keeps the connections and the share.
  curl_easy_reset(handle.get());
  const auto now = std::chrono::steady_clock::now();
  std::vector<CurlEasy> dropped;  // cleaned up once the lock is released
  {
    std::lock_guard hold(mutex_);
    while (!idle_.empty() &&
           (idle_.size() >= capacity_ || now - idle_.front().since > idle_limit_)) {
      dropped.push_back(std::move(idle_.front().handle));
      idle_.pop_front();
    }
    if (idle_.size() < capacity_) {
      idle_.push_back(Idle{std::move(key), std::move(handle), now});
    } else {
      dropped.push_back(std::move(handle));  // a pool of no capacity keeps nothing
    }
  }
}

void CurlHandlePool::CloseIdle() {
  std::deque<Idle> closing;
  {
    std::lock_guard hold(mutex_);
    closing.swap(idle_);
  }
}

std::size_t CurlHandlePool::IdleCount() {
  std::lock_guard hold(mutex_);
  return idle_.size();
}

bool KeptConnectionBroke(CURL* handle, CURLcode result) {
  switch (result) {
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      break;
    default:
      return false;
  }
  long new_connections = -1;
  return curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &new_connections) == CURLE_OK &&
         new_connections == 0;
}

}  // namespace ludora
