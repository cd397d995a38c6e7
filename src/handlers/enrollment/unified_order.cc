// The unified order of one enrollment, placed inside the enrollment request, and the
// signing of the parameters the mini-program pays with. The progress lines on standard
// output are the operator's only view of how orders fare.
#include "handlers/enrollment/unified_order.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

#include "log/failure_log.h"
#include "payments/payment_record.h"
#include "wechat/curl_global.h"
#include "wechat/pay_random.h"
#include "wechat/pay_sign.h"
#include "wechat/pay_transport.h"
#include "wechat/pay_v3_orders.h"
#include "wechat/pay_xml.h"

namespace ludora {
namespace {

// Builds an order's fields, signs and posts them, and turns the answer into the parameters that
// start a payment. PlaceUnifiedOrder draws a nonce, settles the trade number, posts what
// UnifiedOrderFields returns, and fills in a prepay id only if OrderAccepted agrees; a refusal
// goes to the failure log. SignPlacedOrder skips the posting and signs a prepay id it is given.
// Both end in PaymentSignature, which reads the nonce, prepay id and time stamp from the struct,
// so these must be set first. The only state kept here is the mutex around standard output.
constexpr const char* kOrderBody = "enroll";
constexpr const char* kTradeType = "JSAPI";

// One whole line at a time, so lines of concurrent orders never mix inside a line.
void PrintProgressLine(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> hold(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  // Flushed at once, since a redirected stdout is block buffered and would hold the line back.
  std::fflush(stdout);
}

std::string CurlFailureLine(const char* what, CURLcode code) {
  return std::string(what) + " failed. RetCode:" + std::to_string(static_cast<int>(code)) +
         " ErrMsg:" + curl_easy_strerror(code);
}

// A prepay id counts only from an answer that says the order was taken.
bool OrderAccepted(const std::string& answer) {
  const std::optional<PayFieldMap> fields = ParsePayXml(answer);
  if (!fields) return false;
  const auto is_success = [&](const char* name) {
    const auto field = fields->find(name);
    return field != fields->end() && field->second == "SUCCESS";
  };
  // Both are needed: return_code speaks only for the exchange with WeChat Pay, result_code for the
  // order itself.
  return is_success("return_code") && is_success("result_code");
}

// WeChat Pay's reason for refusing an order, for the operator; the answer holds no key.
void ReportRefusedOrder(const std::string& answer) {
  const std::optional<PayFieldMap> fields = ParsePayXml(answer);
  std::string reason = "not a pay document";
  if (fields) {
    reason.clear();
    for (const char* name : {"return_msg", "err_code", "err_code_des"}) {
      const auto field = fields->find(name);
      if (field != fields->end() && !field->second.empty()) {
        // Missing and empty fields are skipped, so return_msg "OK" and err_code "ORDERPAID"
        // without a description give "return_msg OK, err_code ORDERPAID".
        reason += (reason.empty() ? "" : ", ") + std::string(name) + " " + field->second;
      }
    }
  }
  ReportFailure(kWechatFailure, "支付：", "/pay/unifiedorder refused: " + reason);
}

// The names stand in ASCII order with the key last, as WeChat Pay's signing rule wants. The
// payment must be started with the very nonce, time stamp and prepay id signed here, or the
// signature will not match.
std::string PaymentSignature(const PayConfig& pay, const std::string& app_id,
                             const PaymentParameters& payment) {
  return PaySign("appId=" + app_id + "&nonceStr=" + payment.nonce_str +
                 "&package=prepay_id=" + payment.prepay_id +
                 "&signType=MD5&timeStamp=" + payment.time_stamp +
                 "&key=" + pay.merchant_key);
}

std::string TimeStampNow() { return std::to_string(static_cast<long long>(std::time(nullptr))); }

// The v3 order: a JSAPI order, and the parameters signed with the merchant's RSA key.
PaymentParameters PlaceOrderV3(const PayClient& client, const std::string& app_id,
                               const std::string& openid, const std::string& total_fee,
                               const OrderTerms& terms) {
  PaymentParameters payment;
  payment.sign_type = "RSA";
  payment.nonce_str = MakeNonce();
  payment.out_trade_no = terms.out_trade_no.empty() ? MakeTradeNo() : terms.out_trade_no;
  if (payment.nonce_str.empty() || payment.out_trade_no.empty()) return payment;
  const PayV3Keys* keys = client.V3();
  if (keys == nullptr) {
    ReportFailure(kWechatFailure, "支付：", "no order placed: " + client.Unavailable(PayApi::kV3));
    return payment;
  }
  const V3PlacedOrder placed =
      PlaceJsapiOrderV3(client.Pay(), client.Tls(), *keys,
                        {app_id, openid, payment.out_trade_no, total_fee, terms.time_expire});
  if (placed.sent) {
    PrintProgressLine(placed.transfer == CURLE_OK
                          ? std::string("curl_easy_perform passed.")
                          : CurlFailureLine("curl_easy_perform", placed.transfer));
    PrintProgressLine("Content:" + placed.answer);
  }
  payment.prepay_id = placed.prepay_id;
  if (payment.prepay_id.empty() && (placed.transfer == CURLE_OK || !placed.sent)) {
    ReportFailure(kWechatFailure, "支付：", placed.problem);
  }
  payment.time_stamp = TimeStampNow();
  payment.paysign =
      V3PaySign(*keys, app_id, payment.time_stamp, payment.nonce_str, payment.prepay_id);
  return payment;
}

}  // namespace

std::string OrderExpiry(std::time_t now, int hold_s) {
  constexpr int kShortestExpiry = 6 * 60;
  constexpr int kChinaOffset = 8 * 3600;  // China keeps no daylight saving time
  // The offset is added before gmtime_r splits the time, so the UTC fields read as China's clock
  // whatever the server's own time zone. With now 0 and hold_s 120 the minimum of 360 wins, and 0
  // + 360 + 28800 gives "19700101080600".
  const std::time_t expires = now + std::max(hold_s, kShortestExpiry) + kChinaOffset;
  std::tm fields{};
  gmtime_r(&expires, &fields);
  // Fourteen digits and the terminating null fit.
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &fields);
  return text;
}

std::vector<PayField> UnifiedOrderFields(const PayConfig& pay, const std::string& app_id,
                                         const std::string& openid,
                                         const std::string& total_fee,
                                         const std::string& nonce_str,
                                         const std::string& out_trade_no,
                                         const std::string& time_expire) {
  std::vector<PayField> fields = {
      {"appid", app_id},
      {"body", kOrderBody},
      {"mch_id", pay.merchant_id},
      {"nonce_str", nonce_str},
      {"notify_url", "http://" + pay.notify_host + "/wxpay/pay.php"},
      {"openid", openid},
      {"out_trade_no", out_trade_no},
      {"spbill_create_ip", pay.public_ip},
  };
  // Added at this point to keep the list in ASCII order of names, which WeChat Pay's signature is
  // computed over: after spbill_create_ip, before total_fee.
  if (!time_expire.empty()) fields.push_back({"time_expire", time_expire});
  fields.push_back({"total_fee", total_fee});
  fields.push_back({"trade_type", kTradeType});
  // The argument is evaluated before push_back changes the list, so the signature covers the
  // fields above and not itself.
  fields.push_back({"sign", PaySign(PaySignatureText(fields, pay.merchant_key))});
  return fields;
}

PaymentParameters PlaceUnifiedOrder(const PayConfig& pay, const TlsConfig& tls,
                                    const std::string& app_id, const std::string& openid,
                                    const std::string& total_fee, const OrderTerms& terms) {
  const CURLcode global = CurlGlobalState();
  if (global != CURLE_OK) PrintProgressLine(CurlFailureLine("curl_global_init", global));

  PaymentParameters payment;
  payment.nonce_str = MakeNonce();
  payment.out_trade_no = terms.out_trade_no.empty() ? MakeTradeNo() : terms.out_trade_no;
  if (payment.nonce_str.empty() || payment.out_trade_no.empty()) return payment;

  const std::vector<PayField> order = UnifiedOrderFields(
      pay, app_id, openid, total_fee, payment.nonce_str, payment.out_trade_no, terms.time_expire);
  const PayTransfer transfer =
      PostPayXml(pay, tls, "/pay/unifiedorder", PayXml(order), Resend::kNever);
  PrintProgressLine(transfer.code == CURLE_OK
                        ? std::string("curl_easy_perform passed.")
                        : CurlFailureLine("curl_easy_perform", transfer.code));
  PrintProgressLine("Content:" + transfer.answer);

  if (OrderAccepted(transfer.answer)) {
    payment.prepay_id = PrepayIdFromAnswer(transfer.answer);
  } else if (transfer.code == CURLE_OK) {
    ReportRefusedOrder(transfer.answer);
  }
  payment.time_stamp = TimeStampNow();
  payment.paysign = PaymentSignature(pay, app_id, payment);
  return payment;
}

PaymentParameters SignPlacedOrder(const PayConfig& pay, const std::string& app_id,
                                  const std::string& out_trade_no,
                                  const std::string& prepay_id) {
  PaymentParameters payment;
  payment.nonce_str = MakeNonce();
  if (payment.nonce_str.empty()) return payment;
  payment.out_trade_no = out_trade_no;
  payment.prepay_id = prepay_id;
  payment.time_stamp = TimeStampNow();
  payment.paysign = PaymentSignature(pay, app_id, payment);
  return payment;
}

PaymentParameters PlaceOrder(const PayClient& pay, const std::string& app_id,
                             const std::string& openid, const std::string& total_fee,
                             const OrderTerms& terms) {
  if (pay.OrderApi() == PayApi::kV3) return PlaceOrderV3(pay, app_id, openid, total_fee, terms);
  return PlaceUnifiedOrder(pay.Pay(), pay.Tls(), app_id, openid, total_fee, terms);
}

PaymentParameters SignHeldOrder(const PayClient& pay, DbPool& databases,
                                const std::string& app_id, const std::string& out_trade_no,
                                const std::string& prepay_id) {
  std::optional<PayApi> api;
  if (std::optional<PooledSession> session = databases.Acquire("sporters")) {
    api = RecordedApi(*session, out_trade_no);
  }
  if (!api) return PaymentParameters{};
  if (*api == PayApi::kV2) return SignPlacedOrder(pay.Pay(), app_id, out_trade_no, prepay_id);
  PaymentParameters payment;
  payment.sign_type = "RSA";
  if (pay.V3() == nullptr) return payment;
  payment.nonce_str = MakeNonce();
  if (payment.nonce_str.empty()) return payment;
  payment.out_trade_no = out_trade_no;
  payment.prepay_id = prepay_id;
  payment.time_stamp = TimeStampNow();
  payment.paysign =
      V3PaySign(*pay.V3(), app_id, payment.time_stamp, payment.nonce_str, payment.prepay_id);
  if (payment.paysign.empty()) payment.nonce_str.clear();
  return payment;
}

}  // namespace ludora
