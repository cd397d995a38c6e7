// Payment confirmation. The mini-program's word alone could mark any enrollment paid,
// so WeChat Pay is asked first, and only about a trade this server has stored unpaid,
// with the app that ordered it: a made-up trade number costs no query at all.
#include "handlers/participants/trade_confirm.h"

#include <optional>
#include <string>
#include <vector>

#include "data/db_pool.h"
#include "data/query_params.h"
#include "payments/payment_record.h"

namespace ludora {
namespace {

// The paid order, asked about with each app that may have ordered it.
std::optional<PaidOrder> AskWechatPay(const HandlerContext& context, const OpenTrade& trade) {
  for (const std::string& app : AppsToAsk(context.wechat, trade)) {
    if (std::optional<PaidOrder> paid =
            context.wechat_pay.QueryPaidOrder(trade.api, app, trade.trade_no))
      return paid;
  }
  return std::nullopt;
}

}  // namespace

Outcome HandleTradeConfirm(Request& request, const HandlerContext& context) {
  const std::optional<std::string> trade_no = ExtractParam(request.target, "TradeNo=");
  if (!trade_no || trade_no->empty()) return Outcome::kGaveUp;

  std::optional<OpenTrade> trade;
  {
    // The session goes back to the pool while WeChat Pay is asked.
    std::optional<PooledSession> session = context.databases.Acquire("sporters");
    if (!session) return Outcome::kGaveUp;
    std::optional<std::vector<OpenTrade>> open = FindOpenTrade(*session, *trade_no);
    if (!open) return Outcome::kGaveUp;
    if (open->empty()) return Outcome::kReplied;  // unknown, or paid already
    trade = open->front();
  }

  const std::optional<PaidOrder> paid = AskWechatPay(context, *trade);
  if (!paid) return Outcome::kReplied;

  std::optional<PooledSession> session = context.databases.Acquire("sporters");
  if (!session) return Outcome::kGaveUp;
  // Whatever the outcome, the mini-program hears nothing; the operator hears of refusals.
  const ConfirmResult result = ConfirmPayment(*session, *paid, PaymentSource::kWord);
  if (result != ConfirmResult::kConfirmed && result != ConfirmResult::kAlreadyConfirmed) {
    context.log.LogFailure("支付错误", "付款确认：",
                           std::string("not confirmed (") + ConfirmResultText(result) +
                               "), out_trade_no " + *trade_no);
  }
  return Outcome::kReplied;
}

}  // namespace ludora
