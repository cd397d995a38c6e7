// The close of an order. WeChat Pay's answer names no trade, only the app and the
// merchant; it is tied to the trade by being the answer to this request on this
// verified connection, and to WeChat Pay by its signature.
#include "wechat/close_order.h"

#include "wechat/pay_call.h"

namespace ludora {

OrderClose CloseOrder(const PayConfig& pay, const TlsConfig& tls, const std::string& app_id,
                      const std::string& out_trade_no) {
  OrderClose close;
  const PayAnswer answer =
      CallPay(pay, tls, "/pay/closeorder", {{"appid", app_id}, {"out_trade_no", out_trade_no}},
              Resend::kOnceOnFreshConnection);
  if (answer.kind != PayAnswer::kAnswered) {
    close.problem = answer.problem;
    return close;
  }
  if (!answer.AgreesOn("out_trade_no", out_trade_no)) {
    close.problem = "the answer is about another trade";
    return close;
  }
  const std::string err_code = answer.Field("err_code");
  if (answer.Field("result_code") == "SUCCESS" || err_code == "ORDERCLOSED") {
    close.result = OrderClose::kClosed;
  } else if (err_code == "ORDERPAID") {
    close.result = OrderClose::kPaid;
  } else {
    close.problem = answer.Refusal();
  }
  return close;
}

}  // namespace ludora
