// Sending payment notifications the way WeChat Pay does: late enough that the order's
// answer got there first, again after growing waits while the receiver does not answer
// SUCCESS, and given up after a few attempts. A stop never waits for a slow receiver.
#include "notifier.h"

#include <array>
#include <charconv>
#include <string_view>

namespace ludora::fake {
namespace {

using std::chrono::milliseconds;

// Before the first attempt: the answer that placed or paid the order goes out first.
constexpr milliseconds kFirstWait{300};
// Between attempts; one attempt more than waits.
constexpr std::array<milliseconds, 4> kRetryWaits = {milliseconds{300}, milliseconds{1000},
                                                     milliseconds{2000}, milliseconds{4000}};
constexpr int kAttempts = kRetryWaits.size() + 1;
// The connection is made under the client's own lock, where Stop() cannot cut in: kept
// short so a stop stays well inside the fake's stop limit.
constexpr time_t kConnectSeconds = 1;
constexpr time_t kAnswerSeconds = 5;  // a receiver may do real work before it answers
constexpr milliseconds kStopPoll{20};

}  // namespace

std::optional<NotifyTarget> ParseNotifyUrl(const std::string& url, bool https_allowed) {
  std::string_view rest = url;
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else if (https_allowed && rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else {
    return std::nullopt;
  }
  std::size_t authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  NotifyTarget target;
  if (authority_end == std::string_view::npos) {
    target.path = "/";
  } else {
    target.path = std::string(rest.substr(authority_end));
    if (target.path.front() == '?') target.path.insert(0, "/");
  }
  std::size_t colon = authority.find(':');
  target.host = std::string(authority.substr(0, colon));
  if (target.host.empty()) return std::nullopt;
  if (colon != std::string_view::npos) {
    std::string_view digits = authority.substr(colon + 1);
    const char* end = digits.data() + digits.size();
    auto [stop, error] = std::from_chars(digits.data(), end, target.port);
    if (digits.empty() || error != std::errc() || stop != end || target.port < 1 ||
        target.port > 65535) {
      return std::nullopt;
    }
  }
  return target;
}

Notifier::Notifier(RequestLog& log) : log_(log), sender_([this] { SendLoop(); }) {}

Notifier::~Notifier() {
  Stop();
  sender_.join();
}

void Notifier::Send(Payment payment) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    due_.emplace(Clock::now() + kFirstWait, Delivery{std::move(payment)});
  }
  wake_.notify_all();
}

void Notifier::Stop() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  due_.clear();
  wake_.notify_all();
  // Repeated: a client's stop() does nothing before its connection is open.
  while (sending_ != nullptr) {
    sending_->stop();
    wake_.wait_for(lock, kStopPoll);
  }
}

void Notifier::SendLoop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (due_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto next = due_.begin();
    if (next->first > Clock::now()) {
      wake_.wait_until(lock, next->first);
      continue;
    }
    Delivery delivery = std::move(next->second);
    due_.erase(next);
    lock.unlock();
    bool settled = Attempt(delivery);
    lock.lock();
    if (!settled && delivery.attempt < kAttempts && !stopping_) {
      milliseconds wait = kRetryWaits[delivery.attempt - 1];
      ++delivery.attempt;
      due_.emplace(Clock::now() + wait, std::move(delivery));
    }
  }
}

bool Notifier::Attempt(const Delivery& delivery) {
  const Payment& payment = delivery.payment;
  std::optional<NotifyTarget> target = ParseNotifyUrl(payment.notify_url, payment.v3);
  if (!target) {
    LogAttempt(delivery, "error",
               payment.v3 ? "notify_url is not http(s)://HOST[:PORT]/PATH"
                          : "notify_url is not http://HOST[:PORT]/PATH",
               "");
    return true;  // no attempt could ever reach it
  }
  httplib::Client client(target->host, target->port);
  client.set_connection_timeout(kConnectSeconds, 0);
  client.set_read_timeout(kAnswerSeconds, 0);
  client.set_write_timeout(kAnswerSeconds, 0);
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return true;
    sending_ = &client;
  }
  httplib::Headers headers;
  for (const auto& [name, value] : payment.v3_headers) headers.emplace(name, value);
  httplib::Result result =
      payment.v3 ? client.Post(target->path.c_str(), headers, payment.v3_body, "application/json")
                 : client.Post(target->path.c_str(), WritePayXml(payment.notification), "text/xml");
  {
    std::lock_guard lock(mutex_);
    sending_ = nullptr;
  }
  wake_.notify_all();  // Stop() may be waiting for the attempt to end
  if (!result) {
    LogAttempt(delivery, "error", httplib::to_string(result.error()), "");
    return false;
  }
  if (payment.v3) {
    LogAttempt(delivery, "status", std::to_string(result->status), "");
    return result->status >= 200 && result->status < 300;
  }
  std::optional<PayFields> answer = ParsePayXml(result->body);
  std::string return_code;
  if (answer && answer->count("return_code") != 0) return_code = answer->at("return_code");
  LogAttempt(delivery, "status", std::to_string(result->status), return_code);
  return result->status == 200 && return_code == "SUCCESS";
}

void Notifier::LogAttempt(const Delivery& delivery, const std::string& outcome_name,
                          const std::string& outcome, const std::string& return_code) {
  std::map<std::string, std::string> fields = {
      {"attempt", std::to_string(delivery.attempt)},
      {"out_trade_no", delivery.payment.trade_no},
      {"url", delivery.payment.notify_url},
      {outcome_name, outcome}};
  if (!return_code.empty()) fields["return_code"] = return_code;
  log_.Write("notify", "", fields);
}

}  // namespace ludora::fake
