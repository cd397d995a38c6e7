// The refund. Its answer is believed only under the merchant key and only when it names
// the trade and refund number asked about: an accepted refund ends the caller's retries.
#include "wechat/refund_request.h"

#include "wechat/pay_call.h"

namespace ludora {

RefundResult RequestRefund(const PayConfig& pay, const TlsConfig& tls,
                           const RefundRequest& request) {
  RefundResult result;
  // Checked here because PostPayXml leaves out an unconfigured certificate and sends the request
  // anyway.
  if (pay.client_cert_file.empty() || pay.client_key_file.empty()) {
    result.detail = "no client certificate: pay.client_cert_file and pay.client_key_file "
                    "are not set, and WeChat Pay refunds only over a connection with one";
    return result;
  }
  // The one resend relies on out_refund_no: both copies carry the same number, so the trade is not
  // refunded twice.
  const PayAnswer answer =
      CallPay(pay, tls, "/secapi/pay/refund",
              {{"appid", request.app_id},
               {"out_trade_no", request.out_trade_no},
               {"out_refund_no", request.out_refund_no},
               {"total_fee", std::to_string(request.total_fee)},
               {"refund_fee", std::to_string(request.refund_fee)}},
              Resend::kOnceOnFreshConnection, PayCertificate::kMerchant);
  // The refund may have gone through even so, which is why the outcome stays kFailed and not
  // kRefused.
  if (answer.kind == PayAnswer::kNone) {
    result.detail = answer.problem;
    return result;
  }
  if (answer.kind == PayAnswer::kTurnedAway) {
    result.outcome = RefundResult::kRefused;
    result.detail = answer.problem;
    return result;
  }
  // Must come before result_code is read, or another refund's SUCCESS would count as this one's. A
  // number the answer leaves out does not fail the check.
  if (!answer.AgreesOn("out_trade_no", request.out_trade_no) ||
      !answer.AgreesOn("out_refund_no", request.out_refund_no)) {
    result.detail = "the answer is about another trade or refund";
    return result;
  }
  if (answer.Field("result_code") == "SUCCESS") {
    result.outcome = RefundResult::kAccepted;
    result.refund_id = answer.Field("refund_id");
  } else {
    // Reached by every result_code but SUCCESS, a missing one included; err_code is then "" if the
    // answer has none.
    result.outcome = RefundResult::kRefused;
    result.err_code = answer.Field("err_code");
    result.detail = answer.Refusal();
  }
  return result;
}

}  // namespace ludora
