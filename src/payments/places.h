// Places: the limit on how many participants a group of a competition takes
// (`competition`.`places`), and the one way they are counted. A place is taken in the
// transaction that stores its enrollment and given back in the transaction that marks
// the enrollment lapsed, so the count and the rows never part, on one server or across
// the nodes of a cluster: taking updates the group's row, which a second node's taking
// of the same group conflicts with, and the conflicting transaction runs again.
//
// The functions run their statements on a session the caller has borrowed on
// "sporters" (the places table is named with its database); safe from any thread with
// its own session.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "data/db_pool.h"

namespace ludora {

// How many runs a transaction that changes a group's row gets when write conflicts abort
// it: on a multi-primary cluster every node takes the same group's places at once, and
// with each node's takes in turn (PlaceGate) a take still loses about two rounds in three
// to the other nodes' while a rush lasts. 32 runs, at most about a second of pauses,
// leave it a chance in 300 000 of losing them all.
inline constexpr int kHotRowRuns = 32;

enum class PlaceVerdict {
  kNoLimit,         // the competition limits no group: nothing is counted
  kFree,            // the group has the places (TakePlaces: they are now taken)
  kFull,            // the group has fewer free places than wanted
  kNoSuchGroup,     // the competition limits its groups, and has none of this name
  kDatabaseFailed,  // nothing is known; nothing changed
};

// Takes of one group's places, one at a time in this process. On one server the group's
// row lock already puts them in turn, but each waiter holds a database session while it
// waits; on a multi-primary cluster every node's takes run at once and all but one fail
// certification at commit, again and again under a rush. Queued here first, a group
// meets at most one take from each node at a time. Thread-safe; the gate lives as long as
// the process.
class PlaceGate {
 public:
  // Holds the gate of competition's group until destroyed; waits while another holds it.
  PlaceGate(const std::string& competition, const std::string& group);
  ~PlaceGate();
  PlaceGate(const PlaceGate&) = delete;
  PlaceGate& operator=(const PlaceGate&) = delete;

 private:
  std::string key_;
};

// True when group in competition was seen within the last second with fewer than wanted
// places free: LookAtPlaces would answer kFull without a statement, so a caller may
// answer so before it borrows a session.
bool RecentlyFull(const std::string& competition, const std::string& group, int wanted);

// Whether wanted places of group in competition look free, without taking them: the
// check an enrollment makes before it asks WeChat for anything. Names as stored
// (percent-decoded).
PlaceVerdict LookAtPlaces(PooledSession& session, const std::string& competition,
                          const std::string& group, int wanted);

// Within the caller's transaction: takes wanted places of group when they are free
// (kFree), locking the group's row until the transaction ends. Any other verdict takes
// nothing.
PlaceVerdict TakePlaces(PooledSession& session, const std::string& competition,
                        const std::string& group, int wanted);

// Within the caller's transaction, after the payment record of trade_no was written:
// notes that it takes places (TakePlaces took them), held until hold_s seconds from now.
bool HoldPlaces(PooledSession& session, const std::string& trade_no, int places, int hold_s);

// Within the caller's transaction: gives back the places trade_no holds, unpaid, and
// marks its enrollment rows 'lapsed'. Gives back nothing for a trade that holds none, is
// paid or was given back before, so running it twice gives back once. False when the
// database failed.
bool GiveBackPlaces(PooledSession& session, const std::string& trade_no);

// The places side of a payment being confirmed.
struct PaidPlaces {
  enum Kind {
    kUnlimited,  // the trade takes no places, or its group is no longer limited
    kHeld,       // its places were held for it: they now count as paid
    kRetaken,    // they had been given back, and were free again: taken anew, and paid
    kGone,       // they had been given back and others took them: the payment goes back
  };
  Kind kind = kUnlimited;
};

// Within the caller's transaction, before anything of trade_no is locked: locks the row
// of the group its enrollment is in, when that group is limited, in the order every
// transaction on places locks (the group's row, then an ID card's entry when one enrollment
// per card is kept, then the payment record, then the enrollment rows), so a
// confirmation never waits in a circle with a take or a give-back. False when the
// database failed.
bool LockPlacesOfTrade(PooledSession& session, const std::string& trade_no);

// Within the caller's transaction, after LockPlacesOfTrade and with the trade's record
// locked: counts trade_no's places as paid, taking them again if they had been given back
// and are free. Nothing when the database failed.
std::optional<PaidPlaces> CountPaidPlaces(PooledSession& session, const std::string& trade_no);

// Within the caller's transaction, after LockPlacesOfTrade and with the trade's record
// locked: gives back the places a paid trade_no takes, paid and taken alike, for a refund
// of it. The caller makes sure it runs once per trade (the record's refund state). False
// when the database failed.
bool GiveBackPaidPlaces(PooledSession& session, const std::string& trade_no);

// Forgets what this server remembered of the group's free places, after an organiser
// changed its limit (and the change was committed): a raised limit is then offered here
// at once. Other servers of a cluster remember a group they saw full for a second at most.
void ForgetSeenPlaces(const std::string& competition, const std::string& group);

// What a limited group holds: for the status page and the metrics.
struct GroupPlaces {
  std::string competition;
  std::string group;
  long long places = 0;
  long long taken = 0;  // paid and held
  long long paid = 0;
};

// Every limited group, by competition and group; nothing when the database failed.
std::optional<std::vector<GroupPlaces>> ListPlaces(PooledSession& session);

// Whether any group is limited; nothing when the database failed.
std::optional<bool> AnyPlaces(PooledSession& session);

}  // namespace ludora
