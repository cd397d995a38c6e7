// WeChat Pay's order query: where a trade stands (paid, unpaid, closed, ...), and what
// was paid.
//
// Ownership: plain values. Thread-safety: both calls may be made from any number of
// threads at once.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"

namespace ludora {

// A paid order as WeChat Pay reports it, in a notification or a query's answer. The
// texts are WeChat Pay's own; total_fee is the fee paid in fen.
struct PaidOrder {
  std::string out_trade_no;
  std::string appid;
  std::string total_fee;
  std::string transaction_id;
  std::string time_end;  // yyyyMMddHHmmss, China time
};

// Where a trade stands at WeChat Pay.
struct OrderState {
  enum State {
    kPaid,      // trade_state SUCCESS: paid holds what was paid
    kNotPaid,   // NOTPAY: placed, not paid, still payable unless it has expired
    kClosed,    // CLOSED: closed, never to be paid
    kOther,     // any other trade_state (REFUND, REVOKED, USERPAYING, PAYERROR, ...)
    kNotFound,  // err_code ORDERNOTEXIST: no such trade under this merchant and app
    kFailed,    // no usable answer, or a refusal of another kind: nothing is known
  };
  State state = kFailed;
  std::string trade_state;        // as WeChat Pay wrote it; "" unless answered
  std::optional<PaidOrder> paid;  // with kPaid only
  std::string problem;  // with kFailed: why, in words for an error log entry
};

// Sets state's trade_state and state as a trade_state WeChat Pay wrote reads (the same
// words under v2 and v3), paid with what was paid when it is SUCCESS; a trade_state of
// "" leaves it kFailed with its problem.
void ReadTradeState(const std::string& trade_state, PaidOrder paid, OrderState* state);

// Asks WeChat Pay at pay.api_base ("/pay/orderquery", signed with pay.merchant_key,
// trusting what tls names, within pay.timeout_s, once more on a fresh connection when a
// kept one turns out dead) about trade out_trade_no placed under the mini-program
// app_id. An answer counts only when its own signature checks out with the merchant key
// and it is about that very trade, app and merchant; otherwise the state is kFailed.
OrderState QueryOrderState(const PayConfig& pay, const TlsConfig& tls, const std::string& app_id,
                           const std::string& out_trade_no);

// The paid order when QueryOrderState says kPaid; nothing for every other answer and
// for any failed transfer.
std::optional<PaidOrder> QueryPaidOrder(const PayConfig& pay, const TlsConfig& tls,
                                        const std::string& app_id,
                                        const std::string& out_trade_no);

}  // namespace ludora
