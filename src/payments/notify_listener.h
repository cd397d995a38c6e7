// The listener for WeChat Pay's payment notifications (pay.notify_listen). WeChat Pay
// POSTs a notification to the order's notify_url when a participant has paid: under API
// v2 a signed XML document to http://pay.notify_host/wxpay/pay.php, under v3 a signed JSON
// body with an encrypted resource to https://pay.notify_host + pay.notify_path_v3 (also
// for refunds); an operator's TLS front forwards both paths to this listener. A
// notification that passes every check marks its enrollments paid (ConfirmPayment), or
// its refund ended (ApplyRefundNotice); any other request changes nothing.
//
// The listener is a side listener of the program's own (server/http_listener.h): each
// notification is read whole under pay.notify_deadline_s, a Content-Length over 64 KiB is
// refused before the body is read, and at most pay.notify_max_connections are open, a
// client beyond them closed at once; trickling senders hold no thread, and the answer
// comes within WeChat Pay's 5 seconds whatever the database does (a row lock held
// elsewhere is waited on for a bounded time only, then answered FAIL so that WeChat Pay
// tries again).
//
// NotifyListener owns its listener and threads. Start and Stop are called from one
// thread; the requests are served on the listener's own threads.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "config/config.h"
#include "data/db_pool.h"
#include "wechat/pay_client.h"
#include "wechat/pay_v3_call.h"
#include "server/http_listener.h"
#include "log/server_log.h"

namespace ludora {

// The path of the notify_url every order carries.
inline constexpr std::string_view kNotifyPath = "/wxpay/pay.php";

// What a notification comes to: SUCCESS, or FAIL with a short reason. WeChat Pay sends a
// notification again until it is answered SUCCESS.
struct NotifyAnswer {
  bool success = false;
  std::string reason;  // "OK", or what failed: "bad signature", "unknown trade", ...

  // <xml><return_code><![CDATA[SUCCESS]]></return_code><return_msg><![CDATA[OK]]>
  // </return_msg></xml>, with FAIL and the reason when it failed.
  std::string Xml() const;
};

// Checks one notification body and, when every check holds, confirms its payment: the
// signature with the merchant key, return_code and result_code SUCCESS, mch_id, an appid
// of the three apps, a known trade and the fee ordered. A failed check is logged to the
// error log under its name (never the key). Nothing when the body is no pay document at
// all, which the listener answers with 400.
std::optional<NotifyAnswer> HandlePayNotification(const PayConfig& pay,
                                                  const WechatConfig& wechat,
                                                  DbPool& databases, ServerLog& log,
                                                  std::string_view body);

// What a v3 notification comes to: 204 without a body, or a 4xx or 5xx status with
// {"code":"FAIL","message":reason}, after which WeChat Pay sends it again.
struct V3NotifyAnswer {
  int status = 204;
  std::string reason;  // "" with 204

  std::string Json() const;  // the body of a refusal; "" with 204
};

// Checks one v3 notification (keys: API v3's, verifying the signature and opening the
// resource) at time now and, when every check holds, confirms its payment (or applies
// its refund's end): the signature by a key known, made within 5 minutes of now; a
// resource that opens under the APIv3 key; then what a v2 notification must hold
// (trade_state SUCCESS, mchid, an appid of the three apps, a known trade and the fee
// ordered). A repeated notification changes nothing and is answered 204. Each refusal
// is logged to the error log, never a key.
V3NotifyAnswer HandlePayNotificationV3(const PayConfig& pay, const WechatConfig& wechat,
                                       const PayV3Keys& keys, DbPool& databases, ServerLog& log,
                                       const V3Signed& headers, std::string_view body,
                                       std::time_t now);

class NotifyListener {
 public:
  // Everything given must outlive the listener. send_timeout_s: how long a reply may take
  // to send (server.send_timeout_s). pay_client: its v3 keys check v3 notifications; the
  // v3 path is served only when it has them.
  NotifyListener(const PayClient& pay_client, const WechatConfig& wechat, int send_timeout_s,
                 DbPool& databases, ServerLog& log);
  ~NotifyListener();  // Stop
  NotifyListener(const NotifyListener&) = delete;
  NotifyListener& operator=(const NotifyListener&) = delete;

  // Binds pay.notify_listen and starts serving. False with *error saying why when the
  // address cannot be bound (a taken port named in plain words).
  bool Start(std::string* error);
  // Stops serving and joins the threads. Safe to call twice, or without a Start.
  void Stop();
  int Port() const { return http_ ? http_->Port() : 0; }

 private:
  HttpReply Answer(const HttpRequest& request);
  HttpReply AnswerV3(const HttpRequest& request);

  const PayClient& pay_client_;
  const PayConfig& pay_;
  const WechatConfig& wechat_;
  const int send_timeout_s_;
  DbPool& databases_;
  ServerLog& log_;
  std::unique_ptr<HttpListener> http_;
};

}  // namespace ludora
