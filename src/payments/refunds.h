// Refunds of payments that came after their places had gone to others. ConfirmPayment
// marks such a payment's record 'due'; the release round then moves each refund along,
// one step a round, until the money is back with the payer: it asks WeChat Pay to refund
// the whole fee paid ('accepted' once it agrees; 'failed', and asked again next round,
// when it does not), then asks how the accepted refund went ('refunded', or 'change' or
// 'closed' when the merchant must pay it back by hand). The refund number is the trade
// number behind an "R", so however often a refund is asked for, WeChat Pay pays it once.
//
// The functions run on a session the caller has borrowed on "sporters"; safe from any
// thread with its own session. Each outcome that needs the operator goes to the error log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "data/db_pool.h"
#include "log/server_log.h"
#include "wechat/pay_client.h"

namespace ludora {

// A refund under way, as its payment record holds it.
struct PendingRefund {
  std::string trade_no;
  std::string appid;
  int64_t fee_paid = 0;  // fen
  std::string state;     // "due", "failed" or "accepted"
  PayApi api = PayApi::kV2;  // the API that placed the order, and so refunds it
};

// The refund number of trade_no's refund.
std::string RefundNumber(const std::string& trade_no);

// Up to limit refunds still to be asked for or asked about, the longest waiting first;
// nothing when the database failed.
std::optional<std::vector<PendingRefund>> FindPendingRefunds(PooledSession& session, int limit);

// What one step did with a refund.
enum class RefundStep {
  kAccepted,  // WeChat Pay took the refund
  kRefunded,  // the money reached the payer
  kWaiting,   // accepted, still under way
  kFailed,    // no answer, a refusal, or the database failed: asked again next round
  kManual,    // WeChat Pay could not pay it back: the merchant must (logged)
};

// Takes refund one step further (asks for it, or asks how it went, under the API that
// placed its order) and keeps the new state in its record.
RefundStep AdvanceRefund(const PayClient& pay, PooledSession& session,
                         const PendingRefund& refund, ServerLog& log);

// What a refund notification (API v3's REFUND.SUCCESS, REFUND.ABNORMAL, REFUND.CLOSED)
// came to.
enum class RefundNotice {
  kApplied,         // the refund's record now says how it ended
  kAlreadyApplied,  // it said so before (a notification repeated, or a query was first)
  kUnknownRefund,   // no refund of that number is under way or ended for the trade
  kWrongAmount,     // the amount refunded is not the fee paid that was asked back
  kDatabaseFailed,  // nothing changed; asking again may succeed
};
const char* RefundNoticeText(RefundNotice notice);

// Takes WeChat Pay's word that the refund out_refund_no of trade_no ended in status
// ("SUCCESS", "ABNORMAL", "CLOSED"), refunding refund_fee fen: 'refunded', 'change' or
// 'closed', logged and counted as the refund query's answer would be. Only the trade's
// own refund (RefundNumber), asked for by the release round, changes.
RefundNotice ApplyRefundNotice(PooledSession& session, const std::string& trade_no,
                               const std::string& out_refund_no, const std::string& status,
                               const std::string& refund_fee, const std::string& refund_id,
                               ServerLog& log);

}  // namespace ludora
