// Payment notifications. Checks run in a fixed order, cheapest and most telling first,
// and nothing is written before all of them hold. A body that is no pay document gets a
// plain 400; a document that fails a check gets WeChat Pay's FAIL answer, so WeChat Pay
// tries again later (an order stored a moment after its payment then still confirms).
#include "payments/notify_listener.h"

#include <chrono>
#include <cstdlib>

#include "payments/fee.h"
#include "payments/notify_confirm.h"
#include "payments/payment_record.h"
#include "wechat/order_query.h"
#include "wechat/pay_xml.h"

namespace ludora {
namespace {

constexpr size_t kMostBody = 64 * 1024;
// Notifications come one per payment, and no thread waits on a sender: a few carry any
// real load.
constexpr int kListenerThreads = 8;
constexpr std::string_view kLabel = "支付错误";
constexpr std::string_view kWhere = "支付通知：";

std::string Field(const PayFieldMap& fields, std::string_view name) {
  const auto field = fields.find(name);
  return field == fields.end() ? std::string() : field->second;
}

// The first check that fails, or "" when all hold that need no database.
std::string FailedCheck(const PayConfig& pay, const WechatConfig& wechat,
                        const PayFieldMap& fields) {
  // With no key anyone could sign a notification.
  if (pay.merchant_key.empty()) return "no merchant key configured";
  if (!PayAnswerSigned(fields, pay.merchant_key)) return "bad signature";
  if (Field(fields, "return_code") != "SUCCESS") return "return_code not SUCCESS";
  if (Field(fields, "result_code") != "SUCCESS") return "result_code not SUCCESS";
  if (Field(fields, "mch_id") != pay.merchant_id) return "wrong merchant";
  if (!KnownApp(wechat, Field(fields, "appid"))) return "unknown appid";
  if (Field(fields, "out_trade_no").empty()) return "no out_trade_no";
  if (!WholeFen(Field(fields, "total_fee"))) return "total_fee not a whole number of fen";
  return "";
}

NotifyAnswer Refuse(ServerLog& log, const std::string& trade_no, std::string reason) {
  log.LogFailure(kLabel, kWhere,
                 "refused (" + reason + "), out_trade_no " + LoggedTradeNo(trade_no));
  return NotifyAnswer{false, std::move(reason)};
}

std::string Cdata(std::string_view text) {
  // A reason is this file's own text, but "]]>" must never end the section early.
  std::string safe(text);
  for (size_t at = safe.find("]]>"); at != std::string::npos; at = safe.find("]]>")) {
    safe.replace(at, 3, "]] >");
  }
  return "<![CDATA[" + safe + "]]>";
}

}  // namespace

std::string NotifyAnswer::Xml() const {
  return "<xml><return_code>" + Cdata(success ? "SUCCESS" : "FAIL") + "</return_code>" +
         "<return_msg>" + Cdata(success ? "OK" : reason) + "</return_msg></xml>";
}

std::optional<NotifyAnswer> HandlePayNotification(const PayConfig& pay,
                                                  const WechatConfig& wechat,
                                                  DbPool& databases, ServerLog& log,
                                                  std::string_view body) {
  const std::optional<PayFieldMap> fields = ParsePayXml(body);
  if (!fields) return std::nullopt;
  const std::string trade_no = Field(*fields, "out_trade_no");
  const std::string failed = FailedCheck(pay, wechat, *fields);
  if (!failed.empty()) return Refuse(log, trade_no, failed);

  const PaidOrder paid{trade_no, Field(*fields, "appid"), Field(*fields, "total_fee"),
                       Field(*fields, "transaction_id"), Field(*fields, "time_end")};
  NotifySession session(databases);
  if (session.get() == nullptr) return Refuse(log, trade_no, "database unreachable");
  const ConfirmResult result = ConfirmPayment(*session.get(), paid, PaymentSource::kNotify);
  switch (result) {
    case ConfirmResult::kConfirmed:
      log.LogNote("payment notify: " + trade_no + " paid, " + paid.total_fee + " fen");
      return NotifyAnswer{true, "OK"};
    case ConfirmResult::kAlreadyConfirmed:
      return NotifyAnswer{true, "OK"};
    case ConfirmResult::kRefundDue:
      // Taken and kept: WeChat Pay need not tell again. The release round refunds it.
      log.LogFailure(kLabel, kWhere,
                     std::string(ConfirmResultText(result)) + ", out_trade_no " +
                         LoggedTradeNo(trade_no));
      return NotifyAnswer{true, "OK"};
    default:
      return Refuse(log, trade_no, ConfirmResultText(result));
  }
}

NotifyListener::NotifyListener(const PayClient& pay_client, const WechatConfig& wechat,
                               int send_timeout_s, DbPool& databases, ServerLog& log)
    : pay_client_(pay_client),
      pay_(pay_client.Pay()),
      wechat_(wechat),
      send_timeout_s_(send_timeout_s),
      databases_(databases),
      log_(log) {}

NotifyListener::~NotifyListener() { Stop(); }

bool NotifyListener::Start(std::string* error) {
  HttpListenerSettings settings;
  settings.name = "pay.notify_listen";
  settings.listen = pay_.notify_listen;
  settings.limits.max_connections = pay_.notify_max_connections;
  settings.limits.at_bound = LoopLimits::AtBound::kCloseNew;
  settings.limits.request_deadline = std::chrono::seconds(pay_.notify_deadline_s);
  settings.http.max_body = kMostBody;
  settings.threads = kListenerThreads;
  settings.send_timeout_s = send_timeout_s_;
  settings.log = &log_;
  settings.where = std::string(kWhere);
  http_ = std::make_unique<HttpListener>(
      std::move(settings),
      [this](const HttpRequest& request, const CSocketAddress&) { return Answer(request); });
  if (!http_->Start(error)) {
    http_.reset();
    return false;
  }
  return true;
}

HttpReply NotifyListener::Answer(const HttpRequest& request) {
  HttpReply reply;
  const bool v3 = request.path == pay_.notify_path_v3 && pay_client_.V3() != nullptr;
  if (request.path != kNotifyPath && !v3) {
    reply.answer.status = 404;
    reply.answer.body = "not found\n";
    return reply;
  }
  if (request.method != "POST") {
    reply.answer.status = 405;
    reply.answer.body = "only POST\n";
    reply.answer.headers.emplace_back("Allow", "POST");
    return reply;
  }
  if (v3) return AnswerV3(request);
  const std::optional<NotifyAnswer> answer =
      HandlePayNotification(pay_, wechat_, databases_, log_, request.body);
  if (!answer) {
    reply.answer.status = 400;
    reply.answer.body = "not a payment notification\n";
    return reply;
  }
  reply.answer.content_type = "text/xml";
  reply.answer.body = answer->Xml();
  return reply;
}

HttpReply NotifyListener::AnswerV3(const HttpRequest& request) {
  const V3Signed headers{std::string(request.Header("Wechatpay-Serial")),
                         std::string(request.Header("Wechatpay-Timestamp")),
                         std::string(request.Header("Wechatpay-Nonce")),
                         std::string(request.Header("Wechatpay-Signature"))};
  const V3NotifyAnswer answer =
      HandlePayNotificationV3(pay_, wechat_, *pay_client_.V3(), databases_, log_, headers,
                              request.body, std::time(nullptr));
  HttpReply reply;
  reply.answer.status = answer.status;
  reply.answer.content_type = "application/json";
  reply.answer.body = answer.Json();
  return reply;
}

void NotifyListener::Stop() {
  if (http_) http_->Stop();
}

}  // namespace ludora
