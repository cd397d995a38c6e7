// WeChat Pay's refund ("/secapi/pay/refund"): gives a paid trade's fee, or part of it,
// back to the payer. It needs the merchant's client certificate (pay.client_cert_file,
// pay.client_key_file). WeChat Pay refunds one refund number once, however often it is
// asked, so a refund whose answer was lost may be asked for again under the same number.
// An accepted refund is under way, not yet done: QueryRefund (refund_query.h) says when
// the money has gone back.
//
// Ownership: plain values. Thread-safety: RequestRefund may be called from any number of
// threads at once.
#pragma once

#include <cstdint>
#include <string>

#include "config/config.h"

namespace ludora {

struct RefundRequest {
  std::string app_id;         // the mini-program the trade was placed under
  std::string out_trade_no;   // the paid trade
  std::string out_refund_no;  // the refund's own number: the same for every retry
  int64_t total_fee = 0;      // the trade's fee, in fen
  int64_t refund_fee = 0;     // what goes back, in fen
};

struct RefundResult {
  enum Outcome {
    kAccepted,  // result_code SUCCESS: WeChat Pay took the refund (this time or before)
    // WeChat Pay said no: a signed result_code FAIL (err_code says why), or a request
    // turned away unread (return_code FAIL, no err_code; detail has return_msg).
    kRefused,
    // Nothing is known: no client certificate configured (nothing was sent), no
    // answer, or one whose signature does not check out or that is about another trade.
    kFailed,
  };
  Outcome outcome = kFailed;
  std::string err_code;   // with kRefused: WeChat Pay's code, "" when turned away unread
  std::string refund_id;  // with kAccepted: WeChat Pay's number of the refund
  std::string detail;     // with kRefused and kFailed: what happened, for an error log entry
};

// Asks WeChat Pay at pay.api_base for request's refund, presenting the merchant's client
// certificate, signed with pay.merchant_key, trusting what tls names, within
// pay.timeout_s; a kept connection found dead gets the request once more on a fresh one.
// Without a configured certificate it fails at once and sends nothing.
RefundResult RequestRefund(const PayConfig& pay, const TlsConfig& tls,
                           const RefundRequest& request);

}  // namespace ludora
