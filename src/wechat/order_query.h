// WeChat Pay's order query: whether a trade has really been paid, and what was paid.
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

// Asks WeChat Pay at pay.api_base ("/pay/orderquery", signed with pay.merchant_key,
// trusting what tls names, within pay.timeout_s) about trade out_trade_no placed under
// the mini-program app_id. The paid order only when the answer
// carries return_code, result_code and trade_state all "SUCCESS", is about that very
// trade and app, and its own signature checks out with the merchant key; nothing for
// every other answer and for any failed transfer.
std::optional<PaidOrder> QueryPaidOrder(const PayConfig& pay, const TlsConfig& tls,
                                        const std::string& app_id,
                                        const std::string& out_trade_no);

}  // namespace ludora
