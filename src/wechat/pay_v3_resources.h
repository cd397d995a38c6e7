// What API v3's JSON says about a trade and about a refund, read the same way from an
// answer (the order query, the refund, the refund query) and from a notification's
// decrypted resource, and WeChat Pay's times as v2 wrote them. Only members of the
// expected type count: a total that is no integer, or an id that is no string, reads as
// absent, never as something else.
//
// Plain values and functions: thread-safe.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "wechat/order_query.h"

namespace ludora {

// A trade as the order query answers it and "TRANSACTION.SUCCESS" carries it.
struct V3Transaction {
  std::string appid;
  std::string mchid;
  std::string out_trade_no;
  std::string transaction_id;
  std::string trade_state;   // "SUCCESS", "NOTPAY", "CLOSED", "REFUND", ...
  std::string success_time;  // RFC 3339, "2026-12-13T10:15:00+08:00"; "" unless paid
  std::string total;         // amount.total in fen as decimal digits; "" when none
};

// A refund as the refund, its query and "REFUND.*" notifications carry it.
struct V3Refund {
  std::string mchid;  // notifications only
  std::string out_trade_no;
  std::string out_refund_no;
  std::string refund_id;
  std::string status;  // "SUCCESS", "PROCESSING", "ABNORMAL", "CLOSED"
  std::string success_time;
  std::string refund;  // amount.refund in fen as decimal digits; "" when none
  std::string total;   // amount.total
};

// The trade or refund of a JSON object's text; nothing when the text is no JSON object.
std::optional<V3Transaction> ReadV3Transaction(std::string_view json);
// A refund's state is "status" in an answer and "refund_status" in a notification;
// either is read.
std::optional<V3Refund> ReadV3Refund(std::string_view json);

// A paid trade in the form every payment is confirmed in (PaidOrder): total_fee the
// total, time_end the payment time as yyyyMMddHHmmss in China time.
PaidOrder PaidOrderOf(const V3Transaction& transaction);

// An RFC 3339 time ("2026-12-13T10:15:00+08:00", "2026-12-13T02:15:00Z", a fraction of
// seconds allowed) as yyyyMMddHHmmss in China time (UTC+8); "" for anything else.
std::string ChinaStampOfRfc3339(std::string_view time);
// A China-time yyyyMMddHHmmss as RFC 3339 with its "+08:00"; "" for anything else.
std::string Rfc3339OfChinaStamp(std::string_view stamp);

}  // namespace ludora
