// The WeChat Pay unified order of one enrollment and the signed parameters with which
// the mini-program starts the payment.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "config/config.h"
#include "data/db_pool.h"
#include "wechat/pay_client.h"
#include "wechat/pay_xml.h"

namespace ludora {

// What the mini-program needs to start the payment, and the trade number the enrollment
// is stored under.
struct PaymentParameters {
  std::string nonce_str, out_trade_no, prepay_id, time_stamp, paysign;
  std::string sign_type = "MD5";  // how paysign was made: "MD5" (v2) or "RSA" (v3)
};

// What an order may be given besides the fee and the payer; empty members are left out.
struct OrderTerms {
  std::string out_trade_no;  // "": a new trade number is made (MakeTradeNo)
  std::string time_expire;   // yyyyMMddHHmmss, China time (OrderExpiry); "": none sent
};

// The time_expire of an order placed at now whose enrollment holds its place hold_s
// seconds: now plus hold_s, but never less than 6 minutes ahead, since WeChat Pay
// refuses an order that expires within 5 minutes (a margin for the clocks' difference).
std::string OrderExpiry(std::time_t now, int hold_s);

// Places the unified order for one enrollment and signs the payment parameters;
// prepay_id is "" when the order yielded none (refused, unreachable, timed out, an
// answer without return_code and result_code SUCCESS, or no random values could be
// drawn for it). Writes the order's progress lines to standard output: a failed
// library initialisation, how the transfer ended, and "Content:" + the answer. The
// merchant key never appears in them.
PaymentParameters PlaceUnifiedOrder(const PayConfig& pay, const TlsConfig& tls,
                                    const std::string& app_id, const std::string& openid,
                                    const std::string& total_fee, const OrderTerms& terms = {});

// The payment parameters of an order placed before, whose prepay id is still valid
// (WeChat Pay keeps one 2 hours): a fresh nonce and time stamp, signed as
// PlaceUnifiedOrder signs them. No order is placed. nonce_str is "" when no random value
// could be drawn.
PaymentParameters SignPlacedOrder(const PayConfig& pay, const std::string& app_id,
                                  const std::string& out_trade_no, const std::string& prepay_id);

// Places the order of one enrollment under the API new orders take (pay.api), and signs
// the payment parameters as that API wants them: under v2 PlaceUnifiedOrder; under v3
// the JSAPI order (V3OrderBody), and paysign the RSA signature of V3PayMessage, signType
// "RSA". prepay_id is "" when the order yielded none; the order's progress lines go to
// standard output as under v2, and a refusal to the error log.
PaymentParameters PlaceOrder(const PayClient& pay, const std::string& app_id,
                             const std::string& openid, const std::string& total_fee,
                             const OrderTerms& terms);

// The payment parameters of an order placed before (SignPlacedOrder's), signed as the API
// that placed it signs them: its payment record says which. nonce_str is "" when nothing
// could be signed.
PaymentParameters SignHeldOrder(const PayClient& pay, DbPool& databases,
                                const std::string& app_id, const std::string& out_trade_no,
                                const std::string& prepay_id);

// The fields of the order as they are signed and sent: appid, body ("enroll"), mch_id,
// nonce_str, notify_url ("http://" + pay.notify_host + "/wxpay/pay.php"), openid,
// out_trade_no, spbill_create_ip, time_expire (only when given), total_fee, trade_type
// ("JSAPI"), then sign: PaySign of PaySignatureText over the fields before it, empty
// values included.
std::vector<PayField> UnifiedOrderFields(const PayConfig& pay, const std::string& app_id,
                                         const std::string& openid,
                                         const std::string& total_fee,
                                         const std::string& nonce_str,
                                         const std::string& out_trade_no,
                                         const std::string& time_expire = "");

}  // namespace ludora
