// The refund query. WeChat Pay lists a trade's refunds as numbered fields
// (out_refund_no_0, refund_status_0, out_refund_no_1, ...); asked about one refund
// number, it lists that refund, and this reads the entry that carries the number asked.
#include "wechat/refund_query.h"

#include <cstdlib>

#include "wechat/pay_call.h"

namespace ludora {
namespace {

// At most this many numbered entries are read: WeChat Pay allows 50 refunds a trade.
constexpr long kMostRefunds = 50;

}  // namespace

RefundState QueryRefund(const PayConfig& pay, const TlsConfig& tls, const std::string& app_id,
                        const std::string& out_refund_no) {
  RefundState state;
  const PayAnswer answer =
      CallPay(pay, tls, "/pay/refundquery", {{"appid", app_id}, {"out_refund_no", out_refund_no}},
              Resend::kOnceOnFreshConnection);
  if (answer.kind != PayAnswer::kAnswered) {
    state.problem = answer.problem;
    return state;
  }
  if (answer.Field("result_code") != "SUCCESS") {
    if (answer.Field("err_code") == "REFUNDNOTEXIST") {
      state.status = RefundState::kNotFound;
    } else {
      state.problem = answer.Refusal();
    }
    return state;
  }
  const long count = std::strtol(answer.Field("refund_count").c_str(), nullptr, 10);
  for (long n = 0; n < count && n < kMostRefunds; ++n) {
    const std::string suffix = "_" + std::to_string(n);
    if (answer.Field("out_refund_no" + suffix) != out_refund_no) continue;
    state.refund_status = answer.Field("refund_status" + suffix);
    state.refund_fee = answer.Field("refund_fee" + suffix);
    state.success_time = answer.Field("refund_success_time" + suffix);
    if (state.refund_status == "SUCCESS") {
      state.status = RefundState::kSuccess;
    } else if (state.refund_status == "PROCESSING") {
      state.status = RefundState::kProcessing;
    } else if (state.refund_status == "CHANGE") {
      state.status = RefundState::kChange;
    } else if (state.refund_status == "REFUNDCLOSE") {
      state.status = RefundState::kClosed;
    } else {
      state.problem = "unknown refund_status \"" + state.refund_status + "\"";
    }
    return state;
  }
  state.problem = "the answer does not list refund " + out_refund_no;
  return state;
}

}  // namespace ludora
