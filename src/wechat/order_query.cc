// The order query. Its answer decides whether enrollments are marked paid and whether a
// place may be given back, so an answer counts only when WeChat Pay's own signature over
// it is right.
#include "wechat/order_query.h"

#include <utility>

#include "wechat/pay_call.h"

namespace ludora {

OrderState QueryOrderState(const PayConfig& pay, const TlsConfig& tls, const std::string& app_id,
                           const std::string& out_trade_no) {
  OrderState state;
  const PayAnswer answer =
      CallPay(pay, tls, "/pay/orderquery", {{"appid", app_id}, {"out_trade_no", out_trade_no}},
              Resend::kOnceOnFreshConnection);
  if (answer.kind != PayAnswer::kAnswered) {
    state.problem = answer.problem;
    return state;
  }
  // An answer about some other trade says nothing about this one.
  if (!answer.AgreesOn("out_trade_no", out_trade_no)) {
    state.problem = "the answer is about another trade";
    return state;
  }
  if (answer.Field("result_code") != "SUCCESS") {
    if (answer.Field("err_code") == "ORDERNOTEXIST") {
      state.state = OrderState::kNotFound;
    } else {
      state.problem = answer.Refusal();
    }
    return state;
  }
  ReadTradeState(answer.Field("trade_state"),
                 PaidOrder{out_trade_no, app_id, answer.Field("total_fee"),
                           answer.Field("transaction_id"), answer.Field("time_end")},
                 &state);
  return state;
}

void ReadTradeState(const std::string& trade_state, PaidOrder paid, OrderState* state) {
  state->trade_state = trade_state;
  if (trade_state == "SUCCESS") {
    state->state = OrderState::kPaid;
    state->paid = std::move(paid);
  } else if (trade_state == "NOTPAY") {
    state->state = OrderState::kNotPaid;
  } else if (trade_state == "CLOSED") {
    state->state = OrderState::kClosed;
  } else if (!trade_state.empty()) {
    state->state = OrderState::kOther;
  } else {
    state->problem = "the answer has no trade_state";
  }
}

std::optional<PaidOrder> QueryPaidOrder(const PayConfig& pay, const TlsConfig& tls,
                                        const std::string& app_id,
                                        const std::string& out_trade_no) {
  OrderState state = QueryOrderState(pay, tls, app_id, out_trade_no);
  if (state.state != OrderState::kPaid) return std::nullopt;
  return std::move(state.paid);
}

}  // namespace ludora
