// One entry per ID card and competition: the earlier enrollment of a card, found through
// its row in `sporters`.`idcard_entry`, and what it means for a new one. A paid entry
// refuses another; an unpaid one whose hold runs is handed out again rather than ordered
// twice; a lapsed, refunded or given-back one makes way.
//
// The functions run their statements on sessions of "sporters"; safe from any thread
// with its own session.
#pragma once

#include <string>
#include <utility>

#include "data/db_pool.h"

namespace ludora {

// An ID card's earlier enrollment in a competition, as it bears on a new one.
struct EarlierEntry {
  enum Kind {
    kNone,            // none, or none that still stands: the new one may be stored
    kRepeat,          // paid, or held for another group or app, or its order in flight
    kHeldOrder,       // unpaid, its hold running, same group and app: its order again
    kDatabaseFailed,  // nothing is known
    // ClaimCardEntry only: the entry names the very trade being stored, which an earlier
    // run of the same store committed (its answer lost with its server)
    kThisTrade,
  };
  EarlierEntry() = default;
  EarlierEntry(Kind kind_of, std::string held_trade_no = "", std::string held_prepay_id = "",
               std::string held_openid = "")
      : kind(kind_of),
        trade_no(std::move(held_trade_no)),
        prepay_id(std::move(held_prepay_id)),
        openid(std::move(held_openid)) {}

  Kind kind = kNone;
  std::string trade_no;   // kHeldOrder: the held order's trade number
  std::string prepay_id;  // kHeldOrder: its prepay id, recorded when it was placed
  std::string openid;     // kHeldOrder: whom it was placed for
};

// The card's entry and the new enrollment: in competition, for group, through the app
// app_id; an unpaid enrollment of an unlimited group holds its order hold_s seconds from
// when it was placed.
struct CardClaim {
  std::string competition;  // names and card as stored (percent-decoded)
  std::string idcard;
  std::string group;
  std::string app_id;
  int hold_s = 0;
};

// What the card's earlier entry means for claim, read without locking anything: the look
// an enrollment takes before it asks WeChat for anything. The store decides.
EarlierEntry LookAtEarlierEntry(PooledSession& session, const CardClaim& claim);

// Within the caller's transaction, after the group's places were taken and before the
// payment record of trade_no is written: makes trade_no the card's entry when no earlier
// one stands (kNone), locking the entry until the transaction ends, so that of two
// enrollments of one card, on one server or on two nodes of a cluster, only one is
// stored. Any other kind changed nothing; the caller rolls back.
EarlierEntry ClaimCardEntry(PooledSession& session, const CardClaim& claim,
                            const std::string& trade_no);

}  // namespace ludora
