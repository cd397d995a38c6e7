// WeChat Pay's close of an unpaid order ("/pay/closeorder"): once closed, an order can
// no longer be paid, not even from a payment screen opened before, so whatever it held
// may be given to someone else.
//
// Ownership: plain values. Thread-safety: CloseOrder may be called from any number of
// threads at once.
#pragma once

#include <string>

#include "config/config.h"

namespace ludora {

struct OrderClose {
  enum Result {
    kClosed,  // closed now (result_code SUCCESS) or before (err_code ORDERCLOSED)
    kPaid,    // err_code ORDERPAID: it was paid, and stays so
    kFailed,  // anything else, or no usable answer: nothing is known
  };
  Result result = kFailed;
  std::string problem;  // with kFailed: why, in words for an error log entry
};

// Asks WeChat Pay at pay.api_base to close trade out_trade_no placed under the
// mini-program app_id (signed with pay.merchant_key, trusting what tls names, within
// pay.timeout_s). Closing twice is harmless, so a kept connection found dead gets the
// request once more on a fresh one. An answer counts only when its own signature
// checks out with the merchant key and it is about that app and merchant.
OrderClose CloseOrder(const PayConfig& pay, const TlsConfig& tls, const std::string& app_id,
                      const std::string& out_trade_no);

}  // namespace ludora
