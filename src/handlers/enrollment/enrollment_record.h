// The stored enrollment: one row of `enrolllist` in the database "sporters" and the
// payment record of its order, with the places it takes in a limited group and, where an
// ID card enrolls once per competition, the card's entry (idcard_entry.h). It is
// written before the order is placed, so that a place is never sold twice and no payment
// can go through for an enrollment that was never stored; an order that then fails gives
// its places back.
#pragma once

#include <string>
#include <utility>

#include "data/db_pool.h"
#include "handlers/enrollment/enrollment_form.h"
#include "handlers/enrollment/idcard_entry.h"
#include "payments/places.h"
#include "wechat/pay_client.h"

namespace ludora {

// The places an enrollment takes: two when it names a second person (name2 neither
// "none" nor empty), else one.
int PlacesWanted(const EnrollmentForm& form);

// Whether the form's group looks to have the places it wants, before anything is asked of
// WeChat (LookAtPlaces).
PlaceVerdict LookAtFormPlaces(DbPool& databases, const EnrollmentForm& form);

// Stores one enrollment and the payment record of its order (trade_no, the ordering
// app_id, the fee ordered and the API the order is placed under) in one transaction,
// taking its places in a limited group (held for hold_s seconds while unpaid): all or
// nothing. The row's `id` is the local
// time of the insert (MillisecondStamp) and `payed` is left to the table's default.
// Every value is bound, so quotes and backslashes are stored exactly. A transaction
// aborted by a write conflict runs again, whole (kHotRowRuns at most); one whose server
// went away runs again on the next one that answers, unless it turns out to have been
// committed there. limited (the group looked limited) queues the store behind the
// group's other takes in this process (PlaceGate). kFree or kNoLimit when stored; kFull
// or kNoSuchGroup when the group refused it and nothing was stored; kDatabaseFailed when
// the database cannot be reached, a table is missing or an insert fails (a value too
// long for its column).
PlaceVerdict StoreEnrollment(DbPool& databases, const EnrollmentForm& form,
                             const std::string& openid, const std::string& app_id,
                             const std::string& trade_no, int hold_s, bool limited = false,
                             PayApi api = PayApi::kV2);

// What storing an enrollment of an ID card that may enroll once came to.
struct StoreOutcome {
  StoreOutcome() = default;
  StoreOutcome(PlaceVerdict verdict, EarlierEntry standing = {})
      : places(verdict), earlier(std::move(standing)) {}

  PlaceVerdict places = PlaceVerdict::kDatabaseFailed;  // as StoreEnrollment's
  EarlierEntry earlier;  // other than kNone: the card's earlier entry refused it
  // True when the rows were stored.
  bool Stored() const {
    return earlier.kind == EarlierEntry::kNone &&
           (places == PlaceVerdict::kFree || places == PlaceVerdict::kNoLimit);
  }
};

// As StoreEnrollment, and in the same transaction makes trade_no the entry of the form's
// ID card in its competition (ClaimCardEntry). When an earlier entry of the card still
// stands, nothing is stored and earlier says which it is (kRepeat or kHeldOrder); a
// database failure there gives places kDatabaseFailed.
StoreOutcome StoreCardEnrollment(DbPool& databases, const EnrollmentForm& form,
                                 const std::string& openid, const std::string& app_id,
                                 const std::string& trade_no, int hold_s, bool limited = false,
                                 PayApi api = PayApi::kV2);

// What the earlier entry of the form's ID card in its competition means for this form,
// sent through app_id (LookAtEarlierEntry): the look before anything is asked of WeChat.
EarlierEntry LookAtFormEntry(DbPool& databases, const EnrollmentForm& form,
                             const std::string& app_id, int hold_s);

// For an order that failed: gives back the places of trade_no and marks its rows lapsed,
// in one transaction. False when the database failed; the hold then lapses by itself.
bool GiveBackEnrollment(DbPool& databases, const std::string& trade_no);

// Keeps the prepay id of trade_no's order with its payment record.
bool RecordPrepayId(DbPool& databases, const std::string& trade_no, const std::string& prepay_id);

// True when every value of form, as StoreEnrollment stores it (percent-decoded), fits its
// column (FitsColumn): a form that fails could never be stored, so it must not be ordered.
bool FormFitsColumns(const EnrollmentForm& form);

}  // namespace ludora
