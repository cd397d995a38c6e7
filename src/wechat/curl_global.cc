// The one owner of libcurl's process-wide state: global initialisation, the DNS share
// with its locks, and the pool of kept connections, torn down in the reverse order.
#include "wechat/curl_global.h"

#include <array>
#include <memory>
#include <mutex>

namespace ludora {
namespace {

// Idle handles kept between transfers, each normally holding one live connection. More
// than the login and payment calls that run at once on a busy day; a handle given back
// to a full pool closes the oldest idle one.
constexpr std::size_t kKeptHandles = 64;

struct CurlShareCleanup {
  void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
using CurlShare = std::unique_ptr<CURLSH, CurlShareCleanup>;

class CurlGlobal {
 public:
  CurlGlobal() : result_(curl_global_init(CURL_GLOBAL_ALL)) {}
  ~CurlGlobal() {
    if (result_ == CURLE_OK) curl_global_cleanup();
  }
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
  CURLcode Result() const { return result_; }

 private:
  CURLcode result_;
};

// libcurl asks for one kind of shared data at a time; each kind has its own mutex, so a
// DNS look-up never waits for the share's own bookkeeping.
class ShareLocks {
 public:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    if (std::mutex* mutex = static_cast<ShareLocks*>(self)->For(data)) mutex->lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    if (std::mutex* mutex = static_cast<ShareLocks*>(self)->For(data)) mutex->unlock();
  }

 private:
  std::mutex* For(curl_lock_data data) {
    const auto index = static_cast<std::size_t>(data);
    return index < mutexes_.size() ? &mutexes_[index] : nullptr;
  }
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

// A share of the DNS cache only. Connections are not put in it: libcurl does not support
// a shared connection cache across concurrent threads (the pool moves them instead), and
// SSL sessions stay out so that a fresh connection is always a full handshake, one on
// which the login server can demand a client certificate.
CurlShare MakeDnsShare(ShareLocks* locks) {
  CurlShare share(curl_share_init());
  if (!share) return nullptr;
  CURLSHcode code = CURLSHE_OK;
  auto set = [&](CURLSHoption option, auto value) {
    if (code == CURLSHE_OK) code = curl_share_setopt(share.get(), option, value);
  };
  set(CURLSHOPT_USERDATA, static_cast<void*>(locks));
  set(CURLSHOPT_LOCKFUNC, ShareLocks::Lock);
  set(CURLSHOPT_UNLOCKFUNC, ShareLocks::Unlock);
  set(CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  if (code != CURLSHE_OK) return nullptr;
  return share;
}

// Members are destroyed bottom up: the pool's handles leave the share before it is
// cleaned up, and both go before libcurl's global cleanup.
class WechatTransport {
 public:
  WechatTransport()
      : share_(global_.Result() == CURLE_OK ? MakeDnsShare(&locks_) : nullptr),
        pool_(kKeptHandles, share_.get()) {}
  WechatTransport(const WechatTransport&) = delete;
  WechatTransport& operator=(const WechatTransport&) = delete;

  bool Ready() const { return global_.Result() == CURLE_OK && share_ != nullptr; }
  CURLcode GlobalResult() const { return global_.Result(); }
  CurlHandlePool& Pool() { return pool_; }

 private:
  CurlGlobal global_;
  ShareLocks locks_;
  CurlShare share_;
  CurlHandlePool pool_;
};

WechatTransport& Transport() {
  static WechatTransport transport;
  return transport;
}

}  // namespace

bool InitWechatTransport() { return Transport().Ready(); }

CURLcode CurlGlobalState() { return Transport().GlobalResult(); }

CurlHandlePool& KeptWechatHandles() { return Transport().Pool(); }

}  // namespace ludora
