// The fake WeChat Pay: unified orders (/pay/unifiedorder), order queries
// (/pay/orderquery) and the sandbox's pay step for one merchant and its apps. An order is
// paid the moment it is placed, like a sandbox that pays every order, or, holding
// payments, placed unpaid until the pay step pays it. Each payment comes with the
// notification WeChat Pay would send for it.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "pay_fields.h"

namespace ludora::fake {

// A trade that became paid (or was paid again): the signed notification WeChat Pay
// sends for it, and where it goes (the order's notify_url).
struct Payment {
  std::string notify_url;
  PayFields notification;  // appid, mch_id, out_trade_no, total_fee, transaction_id, ...
};

class PayService {
 public:
  // apps: the app ids the merchant may take payments for (id -> secret; only ids count).
  // hold_payment: orders are placed unpaid, for Pay() to pay.
  PayService(std::string merchant_id, std::string merchant_key,
             const std::map<std::string, std::string>& apps, bool hold_payment = false);

  // The answer when a request's fields fail the checks every pay call passes: a readable
  // document, mch_id, a configured appid, a valid sign. nullopt when they pass.
  // fields is nullopt for a body that is not a pay document.
  std::optional<std::string> Refusal(const std::optional<PayFields>& fields) const;

  struct PlacedOrder {
    std::string answer;              // the document to answer the order with
    std::optional<Payment> payment;  // set when placing it paid it
  };
  // A unified order that passed Refusal: SUCCESS with a prepay_id, the trade recorded
  // under its appid (and paid at once unless payments are held), or, when openid holds
  // "REFUSE", result_code FAIL and nothing recorded. A trade already paid keeps its
  // payment when it is placed again, as a client retrying its order would need.
  // Every answer carries its own nonce_str and sign.
  PlacedOrder PlaceOrder(const PayFields& order);

  // The pay step: pays the trade trade_no, with fee as the fee paid (the fee ordered
  // when empty). A trade paid already keeps its fee, transaction id and time, and gets
  // the same notification again. nullopt for a trade never placed.
  std::optional<Payment> Pay(const std::string& trade_no, const std::string& fee);

  // The answer to an order query that passed Refusal, for a trade placed under the
  // query's appid: trade_state NOTPAY while unpaid, SUCCESS once paid, with the values
  // of its notification (total_fee the fee paid). For another trade, by its number:
  // "PAID" is paid, "NOTPAY" unpaid, anything else result_code FAIL / err_code
  // ORDERNOTEXIST. Answers (and notifications) for a trade number holding "FORGE" are
  // signed with a wrong key: right shape, wrong signature.
  std::string QueryOrder(const PayFields& query) const;

 private:
  struct Trade {
    std::string appid;
    std::string openid;
    std::string total_fee;  // ordered
    std::string notify_url;
    bool paid = false;
    std::string paid_fee;  // the fields below only once paid
    std::string transaction_id;
    std::string time_end;
  };
  // Marks trade paid now with fee, unless it is paid already.
  static void MarkPaid(Trade& trade, const std::string& fee);
  // The notification for a paid trade, signed.
  Payment PaymentOf(const std::string& trade_no, const Trade& trade) const;
  // A document of fields plus appid, mch_id, nonce_str and return_code/return_msg, signed
  // with the key for trade_no.
  std::string SignedAnswer(PayFields fields, const std::string& appid,
                           const std::string& trade_no) const;
  std::string KeyFor(const std::string& trade_no) const;

  std::string merchant_id_;
  std::string merchant_key_;
  std::set<std::string> app_ids_;
  bool hold_payment_;
  mutable std::mutex mutex_;
  // By trade number alone: WeChat Pay keeps trade numbers unique for a merchant.
  std::map<std::string, Trade> trades_;
};

// The failure answer of WeChat Pay: return_code FAIL with message, unsigned.
std::string PayFailure(const std::string& message);

}  // namespace ludora::fake
