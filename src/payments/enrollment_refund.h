// Refunds an organiser asks for: a paid enrollment's whole fee given back to the payer,
// with a reason, its place freed for someone else. The enrollment is marked refunded and
// its places given back in one transaction, under the same locks as a confirmation or a
// release of the same trade, and the refund then goes the way of every refund
// (refunds.h): asked for at once under the trade's one refund number, and, should WeChat
// Pay not take it now, asked for again by each release round until it does. However often
// it is asked for, at once or from two consoles, the trade is refunded once.
//
// Thread-safety: RefundEnrollment runs on a session the caller has borrowed on
// "sporters", from any thread with its own session.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"
#include "data/db_pool.h"
#include "log/server_log.h"
#include "wechat/pay_client.h"

namespace ludora {

// The longest reason a refund keeps, in characters (`payment`.`refund_reason`).
inline constexpr size_t kRefundReasonMaxCharacters = 255;

// One organiser's refund of one enrollment.
struct RefundAsk {
  std::string competition;  // the competition it is asked in: the trade must be enrolled there
  std::string trade_no;     // the enrollment's trade number
  std::string reason;       // why, in the organiser's words: required
  std::string asked_by;     // the console account that asks
};

enum class RefundAskResult {
  kAccepted,         // marked refunded, its place free, and WeChat Pay took the refund
  kPending,          // marked refunded, its place free; WeChat Pay did not take it yet: the
                     // release round asks again until it does
  kAlreadyRefunded,  // a refund of the trade was asked for before: nothing changed
  kNotPaid,          // held, lapsed or never paid: there is nothing to give back
  kUnknown,          // no enrollment of this trade in this competition
  kNoRecord,         // paid without a payment record that says what was paid (stored
                     // before records were kept): refund it in the merchant platform
  kBadReason,        // no reason, or one longer than kRefundReasonMaxCharacters or not UTF-8
  kNoCertificate,    // pay.client_cert_file is not configured: nothing changed
  kDatabaseFailed,   // nothing changed; asking again may succeed
};
const char* RefundAskResultText(RefundAskResult result);

struct RefundAskOutcome {
  RefundAskResult result = RefundAskResult::kDatabaseFailed;
  // The record's refund state afterwards ("accepted", "failed", ..., as refunds.h keeps
  // it); "" when no refund was marked.
  std::string refund_state;
};

// kBadReason or kNoCertificate when ask cannot be refunded whatever its trade; nothing
// when it may be. What RefundEnrollment checks first: for a caller that writes down the
// ask before it is carried out.
std::optional<RefundAskResult> CheckRefundAsk(const PayClient& pay, const RefundAsk& ask);

// Refunds ask's enrollment in full: marks it, frees its places, then asks WeChat Pay for
// the refund with the merchant's client certificate. A note of it goes to the request
// log's monitor; a refund WeChat Pay does not take goes to the error log, as the release
// round's do.
RefundAskOutcome RefundEnrollment(const PayClient& pay, PooledSession& session,
                                  const RefundAsk& ask, ServerLog& log);

}  // namespace ludora
