// Reading one of WeChat Pay's v3 notifications: a JSON body whose resource is sealed
// with AES-256-GCM under the APIv3 key, signed in the headers like an answer. Reading
// checks the signature and its time first (cheapest and most telling, and before any
// byte of the resource is opened), then opens the resource and reads the trade or the
// refund it carries. What the payment then requires (the merchant, the app, the trade
// and its fee) the listener checks, as it does for a v2 notification.
//
// Plain values and functions; thread-safe.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "wechat/pay_v3_call.h"
#include "wechat/pay_v3_keys.h"
#include "wechat/pay_v3_resources.h"

namespace ludora {

struct V3Notification {
  enum Kind {
    kMalformed,  // the body is no v3 notification at all: no JSON object with a resource
    kRefused,    // a notification, not believed or not readable: refusal says why
    kPayment,    // "TRANSACTION.SUCCESS": transaction
    kRefund,     // "REFUND.SUCCESS", "REFUND.ABNORMAL", "REFUND.CLOSED": refund
    kOther,      // signed and opened, of another event_type: nothing to do with it
  };
  Kind kind = kMalformed;
  std::string event_type;
  std::string refusal;  // with kRefused
  // With kRefused: the signature is by a key not known yet (WeChat Pay will send the
  // notification again, and a fetch of the platform certificates was asked for).
  bool unknown_serial = false;
  V3Transaction transaction;
  V3Refund refund;
};

// Reads body as a notification signed with headers, at time now, under keys.
V3Notification ReadV3Notification(const PayV3Keys& keys, const V3Signed& headers,
                                  std::string_view body, std::time_t now);

}  // namespace ludora
