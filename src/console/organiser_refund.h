// The console's refund of one enrollment row: the row found in the competition the
// organiser works on, the ask written to the audit log, then the refund itself
// (payments/enrollment_refund.h: the place freed, WeChat Pay asked once per trade).
//
// Thread-safety: RefundEnrollmentRow runs on a session the caller has borrowed on
// "sporters", from any thread with its own session.
#pragma once

#include <cstdint>
#include <string>

#include "config/config.h"
#include "console/audit_event.h"
#include "data/db_pool.h"
#include "log/server_log.h"
#include "payments/enrollment_refund.h"

namespace ludora {

struct RowRefund {
  std::string competition;
  uint64_t row = 0;      // the enrollment's `rowid`
  std::string reason;    // required, at most kRefundReasonMaxCharacters
  std::string asked_by;  // the console account
};

// Whether refunds can be made at all: not without the merchant's client certificate
// (CheckRefundAsk's kNoCertificate), which the pages say before anyone asks for one.
bool RefundsCanBeMade(const PayClient& pay);

// Refunds row in full once audit has written its "refund" entry (with the reason): a row
// of another competition is kUnknown, a row without a trade number kNotPaid, and an ask
// the audit log did not take kDatabaseFailed, with nothing changed. An ask refused for
// its reason or a missing certificate is not written down.
RefundAskOutcome RefundEnrollmentRow(const PayClient& pay, PooledSession& session,
                                     const RowRefund& ask, const AuditWriter& audit,
                                     ServerLog& log);

}  // namespace ludora
