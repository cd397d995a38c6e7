// Leases: a row of the table `lease` (in "sporters") that lets one server at a time do a
// piece of work that every server could do, such as reconciliation. Named locks of the
// database (GET_LOCK) belong to one server of a cluster and are not seen by the others;
// a row is replicated like any other, so a lease holds across every node.
//
// A lease is held by a holder (an id unique to one process and purpose) until its expiry
// time, on the database's clock. Taking it succeeds when it is free, expired or already
// the taker's; releasing it ends it at once. A holder that dies keeps it until it expires,
// so a lease is taken for longer than the work can last, and no longer than need be.
//
// The functions run on a session the caller has borrowed on "sporters"; they are safe to
// call from any thread with its own session.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "data/db_pool.h"

namespace ludora {

enum class LeaseTake {
  kTaken,           // holder holds the lease for the length asked
  kHeldElsewhere,   // another holder holds it (or took it at the same moment)
  kDatabaseFailed,  // nothing known; the lease was not taken
};

// Takes the lease name for holder for length, from now, in one transaction: the row is
// changed only when the lease is free, expired or already holder's, and only a row
// changed and committed counts as taken. On a cluster, a commit refused because another
// node took the lease at the same moment means it is held elsewhere; it is not retried.
// The lease's row is made when it is missing.
LeaseTake TakeLease(PooledSession& session, const std::string& name, const std::string& holder,
                    std::chrono::seconds length);

// Ends holder's lease name now, when holder still holds it; false when the database
// failed (the lease then ends at its expiry).
bool ReleaseLease(PooledSession& session, const std::string& name, const std::string& holder);

// A lease taken for a round of calls that may each last up to call_room: Keep, before
// each call, renews the lease when it would run out during the call, so a holder that
// dies mid-round holds up the others by one lease length at most. Lives on the stack of
// the thread whose session it uses.
class LeaseKeeper {
 public:
  // The lease was taken at taken_at for length.
  LeaseKeeper(PooledSession& session, std::string name, std::string holder,
              std::chrono::seconds length, std::chrono::seconds call_room,
              std::chrono::steady_clock::time_point taken_at)
      : session_(session),
        name_(std::move(name)),
        holder_(std::move(holder)),
        length_(length),
        call_room_(call_room),
        ends_(taken_at + length) {}

  // True when the lease outlasts a call started now; false once it could not be renewed
  // (and ever after: the rest of the round is left to whoever holds it now).
  bool Keep();
  bool Lost() const { return lost_; }

 private:
  PooledSession& session_;
  const std::string name_;
  const std::string holder_;
  const std::chrono::seconds length_;
  const std::chrono::seconds call_room_;
  std::chrono::steady_clock::time_point ends_;
  bool lost_ = false;
};

// A holder id no other process, and no other call in this process, gives: host name,
// process id, the process's start time and a sequence number.
std::string NewLeaseHolder();

}  // namespace ludora
