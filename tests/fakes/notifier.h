// WeChat Pay's payment notifications: the signed document POSTed to an order's
// notify_url once the order is paid, sent again until the receiver answers return_code
// SUCCESS (v2) or a 2xx status (v3, whose refunds are notified too). One sender thread
// works through them in the order they fall due.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "pay_service.h"
#include "request_log.h"

namespace ludora::fake {

// Where a notify_url points: "http://HOST[:PORT][/PATH]", or for API v3, whose
// notify_url WeChat Pay wants https, "https://HOST[:PORT][/PATH]". The fake has no TLS
// front to stand behind: it sends an https notify_url's notification over plain HTTP to
// the same host and port, as the operator's front forwards it to the listener. Other
// schemes are not sent to.
struct NotifyTarget {
  std::string host;
  int port = 80;
  std::string path;  // "/" when the url has none; a query string stays on it
};
std::optional<NotifyTarget> ParseNotifyUrl(const std::string& url, bool https_allowed = false);

class Notifier {
 public:
  // Logs every attempt to log as a line with path "notify" and the fields attempt (from
  // 1), out_trade_no, url, and either status (the answer's HTTP status) with
  // return_code (when the answer holds one) or error (why no answer came). log must
  // outlive this.
  explicit Notifier(RequestLog& log);
  // Stop(), then waits for the sender thread to end.
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Queues payment's notification. The first attempt waits a moment, so it reaches the
  // receiver after the answer that placed or paid the order.
  void Send(Payment payment);

  // Abandons every notification not yet delivered and cuts short an attempt under way.
  // Returns once the sender is idle; later Sends are dropped.
  void Stop();

 private:
  struct Delivery {
    Payment payment;
    int attempt = 1;  // the attempt it is due for, from 1
  };
  using Clock = std::chrono::steady_clock;

  void SendLoop();
  // Makes one attempt; true when it is settled (answered SUCCESS, or never deliverable).
  bool Attempt(const Delivery& delivery);
  void LogAttempt(const Delivery& delivery, const std::string& outcome_name,
                  const std::string& outcome, const std::string& return_code);

  RequestLog& log_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::multimap<Clock::time_point, Delivery> due_;  // pending deliveries by when due
  httplib::Client* sending_ = nullptr;              // the attempt under way, if any
  std::thread sender_;  // last: started once everything it uses is ready
};

}  // namespace ludora::fake
