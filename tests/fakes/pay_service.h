// The fake WeChat Pay: unified orders (/pay/unifiedorder) and order queries
// (/pay/orderquery) for one merchant and its apps. Orders it places count as paid at
// once, like a sandbox that pays every order.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "pay_fields.h"

namespace ludora::fake {

class PayService {
 public:
  // apps: the app ids the merchant may take payments for (id -> secret; only ids count).
  PayService(std::string merchant_id, std::string merchant_key,
             const std::map<std::string, std::string>& apps);

  // The answer when a request's fields fail the checks every pay call passes: a readable
  // document, mch_id, a configured appid, a valid sign. nullopt when they pass.
  // fields is nullopt for a body that is not a pay document.
  std::optional<std::string> Refusal(const std::optional<PayFields>& fields) const;

  // The answer to a unified order that passed Refusal: SUCCESS with a prepay_id (the
  // trade is then paid for its appid), or, when openid holds "REFUSE", result_code FAIL.
  // Every answer carries its own nonce_str and sign.
  std::string PlaceOrder(const PayFields& order);

  // The answer to an order query that passed Refusal: trade_state SUCCESS for a trade
  // placed under the query's appid or whose out_trade_no holds "PAID", NOTPAY when it
  // holds "NOTPAY", otherwise result_code FAIL / err_code ORDERNOTEXIST. An out_trade_no
  // holding "FORGE" gets a SUCCESS answer whose sign is wrong.
  std::string QueryOrder(const PayFields& query) const;

 private:
  struct PaidTrade {
    std::string openid;
    std::string total_fee;
  };
  // A document of fields plus appid, mch_id, nonce_str and return_code/return_msg, signed
  // with key.
  std::string SignedAnswer(PayFields fields, const std::string& appid,
                           const std::string& key) const;

  std::string merchant_id_;
  std::string merchant_key_;
  std::set<std::string> app_ids_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, PaidTrade> paid_;  // (appid, trade) -> trade
};

// The failure answer of WeChat Pay: return_code FAIL with message, unsigned.
std::string PayFailure(const std::string& message);

}  // namespace ludora::fake
