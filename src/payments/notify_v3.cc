// API v3's notifications: the signature and the sealed resource first (pay_v3_notification.h),
// then the checks of a v2 notification on the trade they carry, and the same single
// transaction; refunds' ends go to their records. Nothing is written before every check
// holds. A refusal is a 4xx or 5xx with WeChat Pay's error document, so WeChat Pay tries
// again later (an order stored a moment after its payment then still confirms).
#include <nlohmann/json.hpp>

#include "payments/fee.h"
#include "payments/notify_confirm.h"
#include "payments/notify_listener.h"
#include "payments/payment_record.h"
#include "payments/refunds.h"
#include "wechat/pay_v3_notification.h"

namespace ludora {
namespace {

constexpr std::string_view kLabel = "支付错误";
constexpr std::string_view kWhere = "支付通知：";

// Statuses of the refusals: a body that is no notification, one not believed (signature,
// time, sealed resource), one whose payment does not match the order, and one that met a
// failing database.
constexpr int kNoNotification = 400;
constexpr int kNotBelieved = 401;
constexpr int kNotMatching = 400;
constexpr int kDatabase = 500;

V3NotifyAnswer Refuse(ServerLog& log, int status, const std::string& trade_no,
                      std::string reason) {
  log.LogFailure(kLabel, kWhere,
                 "refused (" + reason + "), out_trade_no " + LoggedTradeNo(trade_no));
  return V3NotifyAnswer{status, std::move(reason)};
}

// The first check of the paid trade that fails, or "" when all hold that need no
// database.
std::string FailedCheck(const PayConfig& pay, const WechatConfig& wechat,
                        const V3Transaction& trade) {
  if (trade.trade_state != "SUCCESS") return "trade_state not SUCCESS";
  if (trade.mchid != pay.merchant_id) return "wrong merchant";
  if (!KnownApp(wechat, trade.appid)) return "unknown appid";
  if (trade.out_trade_no.empty()) return "no out_trade_no";
  if (!WholeFen(trade.total)) return "amount.total not a whole number of fen";
  return "";
}

V3NotifyAnswer ConfirmPaid(const PayConfig& pay, const WechatConfig& wechat, DbPool& databases,
                           ServerLog& log, const V3Transaction& trade) {
  const std::string failed = FailedCheck(pay, wechat, trade);
  if (!failed.empty()) return Refuse(log, kNotMatching, trade.out_trade_no, failed);
  const PaidOrder paid = PaidOrderOf(trade);
  NotifySession session(databases);
  if (session.get() == nullptr) {
    return Refuse(log, kDatabase, trade.out_trade_no, "database unreachable");
  }
  const ConfirmResult result = ConfirmPayment(*session.get(), paid, PaymentSource::kNotify);
  switch (result) {
    case ConfirmResult::kConfirmed:
      log.LogNote("payment notify: " + paid.out_trade_no + " paid, " + paid.total_fee + " fen");
      return V3NotifyAnswer{};
    case ConfirmResult::kAlreadyConfirmed:
      return V3NotifyAnswer{};
    case ConfirmResult::kRefundDue:
      // Taken and kept: WeChat Pay need not tell again. The release round refunds it.
      log.LogFailure(kLabel, kWhere,
                     std::string(ConfirmResultText(result)) + ", out_trade_no " +
                         LoggedTradeNo(paid.out_trade_no));
      return V3NotifyAnswer{};
    case ConfirmResult::kDatabaseFailed:
      return Refuse(log, kDatabase, paid.out_trade_no, ConfirmResultText(result));
    default:
      return Refuse(log, kNotMatching, paid.out_trade_no, ConfirmResultText(result));
  }
}

V3NotifyAnswer ApplyRefund(const PayConfig& pay, DbPool& databases, ServerLog& log,
                           const std::string& event_type, const V3Refund& refund) {
  const std::string& trade_no = refund.out_trade_no;
  if (refund.mchid != pay.merchant_id) return Refuse(log, kNotMatching, trade_no, "wrong merchant");
  // The event names the end; the resource's own state, when it has one, must agree.
  const std::string status = event_type.substr(event_type.find('.') + 1);
  if (!refund.status.empty() && refund.status != status) {
    return Refuse(log, kNotMatching, trade_no, "refund_status differs from the event_type");
  }
  if (trade_no.empty()) return Refuse(log, kNotMatching, trade_no, "no out_trade_no");
  NotifySession session(databases);
  if (session.get() == nullptr) return Refuse(log, kDatabase, trade_no, "database unreachable");
  const RefundNotice notice = ApplyRefundNotice(*session.get(), trade_no, refund.out_refund_no,
                                                status, refund.refund, refund.refund_id, log);
  switch (notice) {
    case RefundNotice::kApplied:
    case RefundNotice::kAlreadyApplied:
      return V3NotifyAnswer{};
    case RefundNotice::kUnknownRefund:
      // Not one of the release round's refunds (one made in the merchant platform, say):
      // nothing here to update, and nothing WeChat Pay need send again.
      log.LogFailure(kLabel, kWhere,
                     "refund " + LoggedTradeNo(refund.out_refund_no) + " " + status +
                         " is no refund asked for here; taken, nothing changed, out_trade_no " +
                         LoggedTradeNo(trade_no));
      return V3NotifyAnswer{};
    case RefundNotice::kDatabaseFailed:
      return Refuse(log, kDatabase, trade_no, RefundNoticeText(notice));
    case RefundNotice::kWrongAmount:
      break;
  }
  return Refuse(log, kNotMatching, trade_no, RefundNoticeText(notice));
}

}  // namespace

std::string V3NotifyAnswer::Json() const {
  if (status == 204) return "";
  return nlohmann::json{{"code", "FAIL"}, {"message", reason}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

V3NotifyAnswer HandlePayNotificationV3(const PayConfig& pay, const WechatConfig& wechat,
                                       const PayV3Keys& keys, DbPool& databases, ServerLog& log,
                                       const V3Signed& headers, std::string_view body,
                                       std::time_t now) {
  const V3Notification notification = ReadV3Notification(keys, headers, body, now);
  switch (notification.kind) {
    case V3Notification::kMalformed:
      return Refuse(log, kNoNotification, "", "not a payment notification");
    case V3Notification::kRefused:
      return Refuse(log, kNotBelieved, "", notification.refusal);
    case V3Notification::kPayment:
      return ConfirmPaid(pay, wechat, databases, log, notification.transaction);
    case V3Notification::kRefund:
      return ApplyRefund(pay, databases, log, notification.event_type, notification.refund);
    case V3Notification::kOther:
      break;
  }
  // Signed and opened, but nothing this server acts on: taken, so that it is not sent
  // again.
  log.LogNote("payment notify: event " + LoggedTradeNo(notification.event_type) +
              " taken, nothing to do");
  return V3NotifyAnswer{};
}

}  // namespace ludora
