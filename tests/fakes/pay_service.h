// The fake WeChat Pay: unified orders (/pay/unifiedorder), order queries
// (/pay/orderquery), closes (/pay/closeorder), refunds (/secapi/pay/refund), refund
// queries (/pay/refundquery) and the sandbox's pay step for one merchant and its apps.
// An order is paid the moment it is placed, like a sandbox that pays every order, or,
// holding payments, placed unpaid until the pay step pays it. Each payment comes with
// the notification WeChat Pay would send for it.
//
// Markers in a trade number, or in the openid its order was placed for, steer refunds:
//   REFUNDFAILn (n a digit)  the trade's first n refund requests fail (SYSTEMERROR);
//                            REFUNDFAIL without a digit, every one of them;
//   REFUNDCHANGE             its refunds end CHANGE instead of SUCCESS;
//   REFUNDCLOSE              its refunds end REFUNDCLOSE instead of SUCCESS.
// A refund answers PROCESSING the first time a refund query lists it, and its end state
// (SUCCESS unless a marker says otherwise) every time after, so a test sees both.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pay_fields.h"

namespace ludora::fake {

// A trade that became paid (or was paid again): the signed notification WeChat Pay
// sends for it, and where it goes (the order's notify_url).
struct Payment {
  std::string notify_url;
  PayFields notification;  // appid, mch_id, out_trade_no, total_fee, transaction_id, ...
};

// The local time now in a strftime format, as WeChat Pay writes its times.
std::string LocalTimeText(const char* format);

class PayService {
 public:
  // apps: the app ids the merchant may take payments for (id -> secret; only ids count).
  // hold_payment: orders are placed unpaid, for Pay() to pay.
  PayService(std::string merchant_id, std::string merchant_key,
             const std::map<std::string, std::string>& apps, bool hold_payment = false);

  // The answer when a request's fields fail the checks every pay call passes: a readable
  // document, mch_id, a configured appid, a valid sign, a nonce_str, and an
  // out_trade_no unless by_trade is false (a refund query may name a refund number
  // instead). nullopt when they pass. fields is nullopt for a body that is not a pay
  // document.
  std::optional<std::string> Refusal(const std::optional<PayFields>& fields,
                                     bool by_trade = true) const;

  struct PlacedOrder {
    std::string answer;              // the document to answer the order with
    std::optional<Payment> payment;  // set when placing it paid it
  };
  // A unified order that passed Refusal: SUCCESS with a prepay_id, the trade recorded
  // under its appid with its time_expire (and paid at once unless payments are held),
  // or, when openid holds "REFUSE", result_code FAIL and nothing recorded. A trade
  // already paid keeps its payment when it is placed again, as a client retrying its
  // order would need; a closed one stays closed (err_code ORDERCLOSED). A time_expire
  // that is not yyyyMMddHHmmss is refused (PARAM_ERROR). Every answer carries its own
  // nonce_str and sign.
  PlacedOrder PlaceOrder(const PayFields& order);

  struct PayStep {
    enum Result {
      kPaid,     // paid now or before: payment has its notification
      kUnknown,  // never placed
      kClosed,   // closed: it can no longer be paid
      kExpired,  // past its time_expire, and the payment is not a late one
    };
    Result result = kUnknown;
    std::optional<Payment> payment;
    std::string time_expire;  // with kExpired
  };
  // The pay step: pays the trade trade_no, with fee as the fee paid (the fee ordered
  // when empty). A trade paid already keeps its fee, transaction id and time, and gets
  // the same notification again. An order past its time_expire (China time) is paid
  // only when late: a payment screen opened before the expiry still pays.
  PayStep Pay(const std::string& trade_no, const std::string& fee, bool late = false);

  // The answer to an order query that passed Refusal, for a trade placed under the
  // query's appid: trade_state NOTPAY while unpaid, SUCCESS once paid, with the values
  // of its notification (total_fee the fee paid). For another trade, by its number:
  // "PAID" is paid, "NOTPAY" unpaid, anything else result_code FAIL / err_code
  // ORDERNOTEXIST. Answers (and notifications) for a trade number holding "FORGE" are
  // signed with a wrong key: right shape, wrong signature.
  // A closed trade answers trade_state CLOSED, a refunded one REFUND.
  std::string QueryOrder(const PayFields& query) const;

  // The answer to a close that passed Refusal, for a trade placed under its appid:
  // SUCCESS closes an unpaid trade for good, err_code ORDERCLOSED for one closed
  // already, ORDERPAID for a paid one, ORDERNOTEXIST for any other trade number.
  std::string CloseOrder(const PayFields& close);

  // The answer to a refund that passed Refusal. certified: it came over a connection
  // whose client certificate the merchant's CA signed; without one, WeChat Pay's
  // unsigned return_code FAIL. For a paid trade placed under its appid, with total_fee
  // the fee paid, SUCCESS records a refund of refund_fee under out_refund_no; the same
  // out_refund_no again gets the same refund (never a second one), with another fee or
  // trade a PARAM_ERROR. Refused (result_code FAIL): an unknown trade (ORDERNOTEXIST),
  // an unpaid one (ERROR), a fee over what is left of the fee paid (ERROR), a bad
  // total_fee or refund_fee (PARAM_ERROR), and the failures a REFUNDFAIL marker asks for
  // (SYSTEMERROR).
  std::string Refund(const PayFields& refund, bool certified);

  // The answer to a refund query, by out_refund_no or else out_trade_no, under the
  // query's appid: the refunds found as refund_count and numbered fields
  // (out_refund_no_0, refund_status_0, refund_fee_0, ...), or err_code REFUNDNOTEXIST.
  std::string QueryRefund(const PayFields& query);

 private:
  struct Trade {
    std::string appid;
    std::string openid;
    std::string total_fee;  // ordered
    std::string notify_url;
    std::string time_expire;  // yyyyMMddHHmmss, China time; "" for none
    bool closed = false;
    bool paid = false;
    std::string paid_fee;  // the fields below only once paid
    std::string transaction_id;
    std::string time_end;
    long long refunded = 0;               // fen, over every refund
    std::vector<std::string> refund_nos;  // in the order they were made
    int refund_failures = 0;              // made by a REFUNDFAIL marker so far
  };
  struct RefundRecord {
    std::string trade_no;
    std::string refund_id;
    std::string refund_fee;
    int queries = 0;  // refund queries that listed it
    std::string success_time;  // "yyyy-MM-dd HH:mm:ss", once answered SUCCESS
  };
  // True when the trade number or the openid of trade holds marker.
  static bool Marked(const std::string& trade_no, const Trade& trade, const char* marker);
  // The numbered fields of refund number n of a query's answer; counts the query.
  void ListRefund(const std::string& refund_no, const Trade& trade, int n, PayFields* answer);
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
  // By refund number alone, unique for a merchant too.
  std::map<std::string, RefundRecord> refunds_;
};

// The failure answer of WeChat Pay: return_code FAIL with message, unsigned.
std::string PayFailure(const std::string& message);

// The time now in China (UTC+8, whatever the machine's zone) as WeChat Pay writes
// time_expire: yyyyMMddHHmmss.
std::string ChinaStamp();

}  // namespace ludora::fake
