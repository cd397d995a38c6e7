// WeChat Pay's platform certificates: the keys older merchants verify WeChat Pay's
// signatures with, fetched from "/v3/certificates" (each encrypted under the APIv3 key),
// kept by serial number and fetched again before they expire. WeChat Pay lists a new
// certificate there before it signs with it, so a regular fetch finds it in time; a
// signature by a serial not known yet makes a fetch at once, so an answer or a
// notification signed by it is not refused twice.
//
// The keeper owns one thread. Start and Stop are called from one thread; Refresh from
// any number of threads at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "wechat/pay_v3_keys.h"

namespace ludora {

struct CertificateFetch {
  bool ok = false;
  size_t kept = 0;      // certificates known after it
  std::string problem;  // when not ok: why, for the error log
};

// Fetches the platform certificates once and gives them to keys. The answer is believed
// only when each certificate opens under the APIv3 key and the answer's signature checks
// out with one of them (or with a key keys already know): a certificate that WeChat Pay
// did not encrypt for this merchant is never taken.
CertificateFetch FetchPlatformCertificates(const PayConfig& pay, const TlsConfig& tls,
                                           PayV3Keys& keys);

class PlatformCertificateKeeper {
 public:
  // Everything given must outlive the keeper.
  PlatformCertificateKeeper(const PayConfig& pay, const TlsConfig& tls, PayV3Keys& keys);
  ~PlatformCertificateKeeper();  // Stop
  PlatformCertificateKeeper(const PlatformCertificateKeeper&) = delete;
  PlatformCertificateKeeper& operator=(const PlatformCertificateKeeper&) = delete;

  // Starts the thread: a fetch at once, then every 12 hours and a day before the earliest
  // expiry, after a failed fetch within a minute (longer after each failure, an hour at
  // most). A failure is reported to the error log. Safe to call twice.
  void Start();
  void Stop();

  // A fetch now: with wait, on the calling thread (unless one ended within the last
  // minute; a fetch under way is waited for); without, by the thread soon.
  void Refresh(bool wait);

 private:
  using Clock = std::chrono::steady_clock;

  void Loop();
  // One fetch, reported when it fails; serialised with the others.
  CertificateFetch FetchNow();

  const PayConfig& pay_;
  const TlsConfig& tls_;
  PayV3Keys& keys_;

  std::mutex fetch_mutex_;        // one fetch at a time
  Clock::time_point last_fetch_;  // guarded by fetch_mutex_; the end of the last fetch
  bool fetched_ = false;          // guarded by fetch_mutex_

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;    // guarded by mutex_
  bool requested_ = false;   // guarded by mutex_: a fetch was asked for
  std::thread thread_;
};

}  // namespace ludora
