// API v3's calls on a merchant's orders: the JSAPI order and the mini-program's payment
// signature, the order query, the close, the refund and the refund query. Each answers in
// the struct its v2 call answers in (order_query.h, close_order.h, refund_request.h,
// refund_query.h), so what is built on them reads both APIs alike.
//
// Every call is signed with the merchant's key and believed only under WeChat Pay's
// signature (pay_v3_call.h). Ownership: plain values; the keys are the caller's.
// Thread-safety: any number of threads may call at once.
#pragma once

#include <curl/curl.h>

#include <string>

#include "config/config.h"
#include "wechat/close_order.h"
#include "wechat/order_query.h"
#include "wechat/pay_v3_keys.h"
#include "wechat/refund_query.h"
#include "wechat/refund_request.h"

namespace ludora {

// One JSAPI order: what the enrollment orders.
struct V3Order {
  std::string app_id;
  std::string openid;
  std::string out_trade_no;
  std::string total_fee;    // fen, as the form gave it; a whole number above 0
  std::string time_expire;  // yyyyMMddHHmmss, China time; "" sends none
};

// The order's body as it is signed and sent: appid, mchid, description ("enroll"),
// out_trade_no, time_expire (RFC 3339, "+08:00"; only when given), notify_url ("https://"
// + pay.notify_host + pay.notify_path_v3), amount.total as a JSON integer and currency
// "CNY", payer.openid. "" when total_fee is no whole number of fen above 0, or
// time_expire is no China-time stamp: no order is placed for either.
std::string V3OrderBody(const PayConfig& pay, const V3Order& order);

struct V3PlacedOrder {
  std::string prepay_id;  // "" when the order yielded none
  bool sent = false;      // the order went out (a fee API v3 cannot take sends nothing)
  CURLcode transfer = CURLE_OK;  // how its transfer ended
  std::string answer;     // its body, for the operator's progress line
  std::string problem;    // why there is no prepay id: for the error log
};

// POSTs the order to "/v3/pay/transactions/jsapi". The prepay id counts only from a 200
// answer signed by WeChat Pay. Never sent twice: a kept connection that breaks under it
// fails the order.
V3PlacedOrder PlaceJsapiOrderV3(const PayConfig& pay, const TlsConfig& tls, const PayV3Keys& keys,
                                const V3Order& order);

// The message the mini-program's payment parameters are signed over:
// "appid\ntimeStamp\nnonceStr\nprepay_id=<prepay id>\n".
std::string V3PayMessage(const std::string& app_id, const std::string& time_stamp,
                         const std::string& nonce_str, const std::string& prepay_id);
// base64 of the merchant key's RSA-SHA256 signature of V3PayMessage, the "paySign" that
// wx.requestPayment takes with signType "RSA"; "" when the key cannot sign.
std::string V3PaySign(const PayV3Keys& keys, const std::string& app_id,
                      const std::string& time_stamp, const std::string& nonce_str,
                      const std::string& prepay_id);

// GET "/v3/pay/transactions/out-trade-no/{out_trade_no}?mchid=": an answer counts only
// about that trade, app and merchant. ORDER_NOT_EXIST (or ORDERNOTEXIST) is kNotFound.
OrderState QueryOrderStateV3(const PayConfig& pay, const TlsConfig& tls, const PayV3Keys& keys,
                             const std::string& app_id, const std::string& out_trade_no);

// POST ".../out-trade-no/{out_trade_no}/close": 204 is kClosed, and so is ORDER_CLOSED;
// ORDERPAID (or ORDER_PAID) is kPaid; anything else kFailed.
OrderClose CloseOrderV3(const PayConfig& pay, const TlsConfig& tls, const PayV3Keys& keys,
                        const std::string& out_trade_no);

// POST "/v3/refund/domestic/refunds" with the refund's notify_url (as the order's):
// any signed 200 answer naming that refund number is kAccepted, whatever state the refund
// is in (its query follows it); a refusal kRefused with its code; no client certificate
// is needed under v3. Asked again under the same out_refund_no, WeChat Pay refunds once.
RefundResult RequestRefundV3(const PayConfig& pay, const TlsConfig& tls, const PayV3Keys& keys,
                             const RefundRequest& request);

// GET "/v3/refund/domestic/refunds/{out_refund_no}": SUCCESS, PROCESSING, ABNORMAL
// (kChange: the payer's account could not take it), CLOSED; RESOURCE_NOT_EXISTS kNotFound.
RefundState QueryRefundV3(const PayConfig& pay, const TlsConfig& tls, const PayV3Keys& keys,
                          const std::string& out_refund_no);

// The https notify_url of v3's orders and refunds.
std::string V3NotifyUrl(const PayConfig& pay);

}  // namespace ludora
