// Payment records: the row of `sporters`.`payment` that each WeChat Pay order gets beside
// its enrollment rows, and the one way an order becomes paid. A notification, the
// server's own order query and the mini-program's confirmation word all end in
// ConfirmPayment, so each marks exactly what the others would.
//
// The functions run their statements on a session the caller has borrowed on
// "sporters"; they are safe to call from any thread with its own session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/db_pool.h"
#include "wechat/order_query.h"
#include "wechat/pay_client.h"

namespace ludora {

// What confirmed a payment, as stored in `confirmed_by`.
enum class PaymentSource { kNotify, kQuery, kWord };
const char* PaymentSourceName(PaymentSource source);  // "notify", "query", "word"

// Writes the record of a new order: trade number, ordering app, the fee ordered (the
// fee as sent; a fee that is no whole number of fen is stored as unknown, and no payment
// can then match it), the API the order is placed under, and whether its enrollment
// claimed its ID card's entry. Meant for the caller's transaction that stores the
// enrollment.
bool InsertPaymentRecord(PooledSession& session, const std::string& trade_no,
                         const std::string& appid, const std::string& fee_ordered, PayApi api,
                         bool claimed_card_entry = false);

// The API that placed trade_no's order, by its record; nothing when it has none or the
// database failed.
std::optional<PayApi> RecordedApi(PooledSession& session, const std::string& trade_no);

enum class ConfirmResult {
  kConfirmed,         // the rows are now paid and the record filled
  kAlreadyConfirmed,  // confirmed before; nothing changed
  kUnknownTrade,      // no enrollment has this trade number
  kWrongApp,          // ordered under another app
  kWrongFee,          // the fee paid is not the fee ordered
  // Paid after its places had been given back and taken by others, or after its ID
  // card's entry went to another trade that is paid: the record is filled, the
  // enrollment rows marked 'refunded', and the refund is due (refunds.h).
  kRefundDue,
  kDatabaseFailed,    // nothing changed; asking again may succeed
};
const char* ConfirmResultText(ConfirmResult result);

// In one transaction: checks paid against the trade's record, then marks every enrollment
// row of the trade 'payed' and fills the record (fee paid, transaction id, payment time,
// source). The places of a limited group count as paid; places given back meanwhile are
// taken again where still free, and otherwise the payment is to be refunded. An
// enrollment that claimed its ID card's entry and lost it meanwhile to another trade of
// the card (its hold lapsed and the card enrolled again) is refunded when that trade is
// paid, its places given back; when that trade is still unpaid, this payment takes the
// entry back. Enrollments stored before payment records existed have no record: they are
// confirmed without a fee to compare, and get a record now. Running it again for the
// same trade changes nothing and gives kAlreadyConfirmed, on any node of a cluster: only
// the run that fills the still unconfirmed record marks the trade paid and counts. A
// transaction aborted by a write conflict runs once more, whole.
ConfirmResult ConfirmPayment(PooledSession& session, const PaidOrder& paid,
                             PaymentSource source);

// A trade with an enrollment row not yet paid. appid, fee_ordered and api come from its
// record; recorded is false (and both empty, api v2) for an enrollment stored before
// records existed.
struct OpenTrade {
  std::string trade_no;
  bool recorded = false;
  std::string appid;
  std::optional<int64_t> fee_ordered;
  PayApi api = PayApi::kV2;
};

// The trade trade_no when some enrollment row of it is not yet paid: an empty vector
// when there is none (unknown, or all paid), nothing when the database fails.
std::optional<std::vector<OpenTrade>> FindOpenTrade(PooledSession& session,
                                                    const std::string& trade_no);

// The apps to ask WeChat Pay about trade: the one that ordered it, or, for an enrollment
// from before payment records, each configured app in turn.
std::vector<std::string> AppsToAsk(const WechatConfig& wechat, const OpenTrade& trade);

// Up to limit trades with an enrollment row not yet paid and stored at or after
// oldest_id (an `id` value: the 17-digit local time), in the reconciliation's turn: the
// trades asked about least recently first (never counts as longest ago), and among
// trades asked equally long ago, the oldest first. So however many trades come after
// one, it is reached once those asked before it have been asked again.
std::optional<std::vector<OpenTrade>> FindOpenTrades(PooledSession& session,
                                                     const std::string& oldest_id, int limit);

// Notes that WeChat Pay is being asked about trade now (the database's clock), in its
// record, or for a trade without one, in `reconcile_asked`; this moves it to the end of
// FindOpenTrades' turn. False when the database failed.
bool NoteAsked(PooledSession& session, const OpenTrade& trade);

// Removes the notes of `reconcile_asked` older than hours: their trades were stored
// before then. False when the database failed.
bool ForgetAskedBefore(PooledSession& session, int hours);

}  // namespace ludora
