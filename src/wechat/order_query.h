// WeChat Pay's order query: whether a trade has really been paid.
#pragma once

#include <string>

#include "config/config.h"

namespace ludora {

// Asks WeChat Pay ("/pay/orderquery", signed with the merchant key) about trade
// out_trade_no placed under the mini-program app_id. True only when the answer carries
// return_code, result_code and trade_state all "SUCCESS" and its own signature checks
// out with the merchant key; false for every other answer and for any failed transfer.
bool QueryTradePaid(const Config& config, const std::string& app_id,
                    const std::string& out_trade_no);

}  // namespace ludora
