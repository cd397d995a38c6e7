// The fake WeChat Pay: unified orders (/pay/unifiedorder), order queries
// (/pay/orderquery), closes (/pay/closeorder), refunds (/secapi/pay/refund), refund
// queries (/pay/refundquery), the same under API v3 (pay_service_v3.cc: JSAPI orders,
// queries, closes, refunds and refund queries, JSON signed both ways) and the sandbox's
// pay step for one merchant and its apps. Both APIs see the same trades, as WeChat Pay's
// do: an order is notified under the API that placed it.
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

#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pay_fields.h"
#include "v3_keys.h"

namespace ludora::fake {

// A trade that became paid (or was paid again), or a v3 refund that ended: the signed
// notification WeChat Pay sends for it, and where it goes (the order's or the refund's
// notify_url).
struct Payment {
  std::string notify_url;
  std::string trade_no, total_fee, transaction_id;  // what the pay step answers
  PayFields notification;  // v2: appid, mch_id, out_trade_no, total_fee, transaction_id, ...
  bool v3 = false;         // v3: a JSON body and its signature headers instead
  std::string v3_body;
  HeaderList v3_headers;
};

// A v3 answer: its status, its JSON body ("" for 204) and its signature headers (none
// for a refusal of a request that could not be authenticated, as WeChat Pay sends).
struct V3Reply {
  int status = 200;
  std::string body;
  HeaderList headers;
};

// The local time now in a strftime format, as WeChat Pay writes its times.
std::string LocalTimeText(const char* format);

class PayService {
 public:
  // apps: the app ids the merchant may take payments for (id -> secret; only ids count).
  // hold_payment: orders are placed unpaid, for Pay() to pay.
  // v3: the keys of API v3, when it is spoken (none: only v2).
  PayService(std::string merchant_id, std::string merchant_key,
             const std::map<std::string, std::string>& apps, bool hold_payment = false,
             const FakeV3Keys* v3 = nullptr);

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

  // ---- API v3 (pay_service_v3.cc); each answer signed by the signer its trade asks for.

  // Why a v3 request is turned away before it is read (401 SIGN_ERROR, unsigned), or
  // nothing: its Authorization as FakeV3Keys checks it.
  std::optional<V3Reply> V3Refusal(const std::string& authorization, const std::string& method,
                                   const std::string& target, const std::string& body) const;
  // POST /v3/pay/transactions/jsapi: as PlaceOrder, for a JSON order (appid, mchid,
  // description, out_trade_no, time_expire in RFC 3339, an https notify_url, amount.total
  // an integer above 0, payer.openid): 200 {"prepay_id"}, or 400 PARAM_ERROR naming what
  // is wrong, 403 NOAUTH for an openid holding "REFUSE", 400 ORDER_CLOSED.
  V3Reply PlaceOrderV3(const std::string& body, std::optional<Payment>* payment);
  // GET .../out-trade-no/{trade_no}?mchid=: the trade as its notification has it, with
  // trade_state NOTPAY, SUCCESS, CLOSED or REFUND; 404 ORDER_NOT_EXIST.
  V3Reply QueryOrderV3(const std::string& trade_no, const std::string& mchid) const;
  // POST .../out-trade-no/{trade_no}/close: 204 for an unpaid or closed trade (closed
  // from now), 400 ORDERPAID for a paid one, 404 ORDER_NOT_EXIST.
  V3Reply CloseOrderV3(const std::string& trade_no, const std::string& body);
  // POST /v3/refund/domestic/refunds: as Refund, without a client certificate: 200 with
  // the refund (status PROCESSING); the same out_refund_no again answers the same refund;
  // 404 RESOURCE_NOT_EXISTS, 400 INVALID_REQUEST (unpaid, or the number used for another
  // refund), 400 PARAM_ERROR (amounts), 403 NOT_ENOUGH, 500 SYSTEM_ERROR (REFUNDFAIL).
  // With a notify_url and notifying (notifications are on), *notice is the REFUND.*
  // notification of how it ends, and queries say so from then on.
  V3Reply RefundV3(const std::string& body, bool notifying, std::optional<Payment>* notice);
  // GET /v3/refund/domestic/refunds/{refund_no}: PROCESSING the first time, then SUCCESS,
  // ABNORMAL (REFUNDCHANGE) or CLOSED (REFUNDCLOSE); 404 RESOURCE_NOT_EXISTS.
  V3Reply QueryRefundV3(const std::string& refund_no);
  // GET /v3/certificates: the platform certificate, sealed, signed by it.
  V3Reply CertificatesV3() const;

 private:
  struct Trade {
    std::string appid;
    std::string openid;
    bool v3 = false;        // placed under API v3: notified under it
    std::string total_fee;  // ordered
    std::string notify_url;
    std::string time_expire;  // yyyyMMddHHmmss, China time; "" for none
    bool closed = false;
    bool paid = false;
    std::string paid_fee;  // the fields below only once paid
    std::string transaction_id;
    std::string time_end;
    std::time_t paid_at = 0;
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
    std::string notify_url;    // v3: where its end is notified
    bool ended = false;        // v3: its end was notified, and queries say it
  };
  // True when the trade number or the openid of trade holds marker.
  static bool Marked(const std::string& trade_no, const Trade& trade, const char* marker);
  // The numbered fields of refund number n of a query's answer; counts the query.
  void ListRefund(const std::string& refund_no, const Trade& trade, int n, PayFields* answer);
  // Marks trade paid now with fee, unless it is paid already.
  static void MarkPaid(Trade& trade, const std::string& fee);
  // The notification for a paid trade, signed, under the API that placed it.
  Payment PaymentOf(const std::string& trade_no, const Trade& trade) const;
  // v2's notification fields of a paid trade, signed (also a v2 order query's answer).
  PayFields V2Notification(const std::string& trade_no, const Trade& trade) const;
  // The trade as v3 shows it (an order query's answer, a payment notification's resource).
  std::string TransactionJson(const std::string& trade_no, const Trade& trade) const;
  // The refund as v3 shows it; its status as a query would now find it.
  std::string RefundJson(const std::string& refund_no, const RefundRecord& record,
                         const Trade& trade, const std::string& status) const;
  // A refund's v3 state at a query: PROCESSING at its first, then how it ends (SUCCESS,
  // ABNORMAL for REFUNDCHANGE, CLOSED for REFUNDCLOSE); its end at once once notified.
  std::string RefundStatusV3(RefundRecord& record, const Trade& trade) const;
  // A v3 answer of status and body, signed by the signer text's markers ask for.
  V3Reply SignedV3(int status, const std::string& body, const std::string& text) const;
  // 4xx/5xx {"code","message"}, signed.
  V3Reply V3Error(int status, const std::string& code, const std::string& message,
                  const std::string& text = "") const;
  // A document of fields plus appid, mch_id, nonce_str and return_code/return_msg, signed
  // with the key for trade_no.
  std::string SignedAnswer(PayFields fields, const std::string& appid,
                           const std::string& trade_no) const;
  std::string KeyFor(const std::string& trade_no) const;

  std::string merchant_id_;
  std::string merchant_key_;
  std::set<std::string> app_ids_;
  bool hold_payment_;
  const FakeV3Keys* v3_;
  mutable std::mutex mutex_;
  // By trade number alone: WeChat Pay keeps trade numbers unique for a merchant.
  std::map<std::string, Trade> trades_;
  // By refund number alone, unique for a merchant too.
  std::map<std::string, RefundRecord> refunds_;
};

// How many refund requests a REFUNDFAILn marker in text fails; -1 for every one, 0
// without a marker.
int RefundFailuresAsked(const std::string& text);

// The failure answer of WeChat Pay: return_code FAIL with message, unsigned.
std::string PayFailure(const std::string& message);

// The time now in China (UTC+8, whatever the machine's zone) as WeChat Pay writes
// time_expire: yyyyMMddHHmmss.
std::string ChinaStamp();

}  // namespace ludora::fake
