// One signed call to WeChat Pay, and the checks its answer passes before anyone reads
// it. Each call (order query, close, refund, refund query) asks with its own fields and
// reads its own answer; what they share is here: the merchant number, a fresh nonce and
// the merchant key's signature on the request, the transfer (counted in the metrics and
// reported to the error log by PostPayXml), and an answer taken only when WeChat Pay's
// own signature over it checks out and it speaks of the app and merchant asked about.
//
// Ownership: plain values. Thread-safety: CallPay may be called from any number of
// threads at once.
#pragma once

#include <string>
#include <string_view>

#include "config/config.h"
#include "wechat/https_transfer.h"
#include "wechat/pay_transport.h"
#include "wechat/pay_xml.h"

namespace ludora {

struct PayAnswer {
  enum Kind {
    // No answer to go by: the transfer failed, the body is no pay document, or a
    // signature is missing or wrong, or the answer names another app or merchant.
    kNone,
    // return_code FAIL: WeChat Pay turned the request away before acting on it (a bad
    // signature of ours, a missing certificate, ...). Such answers come unsigned; one
    // that carries a signature anyway is taken only when it checks out.
    kTurnedAway,
    // return_code SUCCESS, signed with the merchant key, about the app and merchant
    // asked: result_code and the call's own fields say the rest.
    kAnswered,
  };
  Kind kind = kNone;
  PayFieldMap fields;  // the answer's fields, with kTurnedAway and kAnswered
  // Why, in words for an error log entry, when WeChat Pay did not act on the request:
  // the failure with kNone, return_msg with kTurnedAway; "" with kAnswered.
  std::string problem;

  // The value of field name, "" when the answer has none.
  std::string Field(std::string_view name) const;
  // True when the answer has no field name or has exactly value there: an answer that
  // names a trade must name the one asked about.
  bool AgreesOn(std::string_view name, std::string_view value) const;
  // "err_code X: err_code_des" of a signed refusal (result_code FAIL), else problem.
  std::string Refusal() const;
};

// POSTs fields (appid among them; mch_id, nonce_str and sign are added) to
// pay.api_base + path, signed with pay.merchant_key, and checks the answer.
PayAnswer CallPay(const PayConfig& pay, const TlsConfig& tls, std::string_view path,
                  PayFieldMap fields, Resend resend,
                  PayCertificate certificate = PayCertificate::kNone);

}  // namespace ludora
