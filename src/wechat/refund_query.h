// WeChat Pay's refund query ("/pay/refundquery"): whether an accepted refund has reached
// the payer.
//
// Ownership: plain values. Thread-safety: QueryRefund may be called from any number of
// threads at once.
#pragma once

#include <string>

#include "config/config.h"

namespace ludora {

struct RefundState {
  enum Status {
    kSuccess,     // SUCCESS: the money is back with the payer
    kProcessing,  // PROCESSING: under way; ask again later
    kChange,      // CHANGE: the payer's account could not take it; the merchant must
                  // return the money by other means (the merchant platform)
    kClosed,      // REFUNDCLOSE: the refund was closed without paying out
    kNotFound,    // err_code REFUNDNOTEXIST: WeChat Pay has no such refund
    kFailed,      // no usable answer, another refusal, or a status not listed here
  };
  Status status = kFailed;
  std::string refund_status;  // as WeChat Pay wrote it; "" unless answered
  std::string refund_fee;     // the refund's fee in fen, as WeChat Pay wrote it
  std::string success_time;   // when it reached the payer ("yyyy-MM-dd HH:mm:ss"), if it has
  std::string problem;        // with kFailed: why, in words for an error log entry
};

// Asks WeChat Pay at pay.api_base about the refund out_refund_no of a trade placed under
// the mini-program app_id (signed with pay.merchant_key, trusting what tls names, within
// pay.timeout_s; once more on a fresh connection when a kept one turns out dead). An
// answer counts only when its own signature checks out with the merchant key and it
// lists that very refund, under that app and merchant.
RefundState QueryRefund(const PayConfig& pay, const TlsConfig& tls, const std::string& app_id,
                        const std::string& out_refund_no);

}  // namespace ludora
