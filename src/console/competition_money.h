// What a competition has taken, group by group: the places of each limited group (paid,
// held, free), its enrollments by state (enrollment_query.h), and the money received, as
// the payment records say WeChat Pay paid it (not as it was ordered), with what of it is
// being or has been refunded.
//
// A limited group's places come from `competition`.`places`, the count enrollments are
// taken against; an unlimited group's paid and held places are counted from its rows
// (two for an enrollment with a second person). Group names compare as the enrollments
// and places compare them.
//
// Ownership: plain values. SummariseCompetition runs on a session the caller has borrowed
// on "sporters"; safe from any thread with its own session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/db_pool.h"

namespace ludora {

struct StateCounts {
  long long paid = 0;
  long long held = 0;
  long long lapsed = 0;
  long long refunded = 0;
  long long unpaid = 0;
  long long Total() const { return paid + held + lapsed + refunded + unpaid; }
};

// Money in fen. Refunds here are whole fees: what is refunded was first received.
struct Money {
  int64_t received = 0;         // fee paid of every confirmed trade, refunded ones too
  int64_t refund_pending = 0;   // of those, refunds asked for and not yet done
  int64_t refunded = 0;         // refunds WeChat Pay has paid back
  int64_t refund_manual = 0;    // refunds WeChat Pay could not make: to be paid by hand
  // What stays: received less every refund asked for.
  int64_t Kept() const { return received - refund_pending - refunded - refund_manual; }
};

struct GroupMoney {
  std::string group;
  bool limited = false;     // the group has a row in `competition`.`places`
  long long places = 0;     // with limited: its places
  long long paid_places = 0;
  long long held_places = 0;
  long long free_places = 0;  // with limited: places neither paid nor held (never below 0)
  StateCounts enrollments;    // rows by state
  Money money;
};

struct CompetitionMoney {
  // The catalogue's groups in its order (`list`'s group1 to group10), then any other group
  // with places or enrollments, by name.
  std::vector<GroupMoney> groups;
  GroupMoney totals;  // every group summed; group "", limited when any group is
  // Paid rows without a payment record (confirmed before records were kept): what they
  // paid is not known, and not in the money.
  long long paid_without_record = 0;
};

// competition's summary; nothing when the database failed.
std::optional<CompetitionMoney> SummariseCompetition(PooledSession& session,
                                                     const std::string& competition);

}  // namespace ludora
