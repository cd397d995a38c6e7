// Which competition each part of the file store is published for
// (`sporters`.`console_store_owner`). The store knows no competitions: its results,
// regulations, certificates and photos belong to an event (a date and a number on it),
// its notices to a name. The console binds each such event and notice to at most one
// competition, and the publishing pages of a competition change only what is bound to
// it, so an organiser can publish and remove only for the competitions on its account:
//
//   - an event or notice bound to the competition: published and removed from its pages;
//   - one bound to another competition: refused to an organiser;
//   - one bound to none that the store does not hold yet: an organiser's first publish
//     binds it to the competition it publishes for;
//   - one bound to none that the store holds already (copied in by hand before the
//     console, or left by a removed competition): refused to an organiser, since its
//     files may be another event's; an admin binds it to a competition.
//
// Admins publish and remove anything; an admin's publish binds what belongs to no
// competition yet to the competition it publishes for. A rename of a competition carries
// its bindings along, and removing one releases them (console/catalogue.h).
//
// The functions run on a session the caller borrowed; safe from any thread with its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/audit.h"
#include "console/console_time.h"
#include "data/db_pool.h"

namespace ludora {

enum class StoreThing {
  kEvent,   // named by its event key, date and number run together ("202405181")
  kNotice,  // named by its file name without ".txt"
};

// "event" or "notice", as the table and the audit log name them.
std::string_view StoreThingName(StoreThing thing);

struct StoreBinding {
  StoreThing thing = StoreThing::kEvent;
  std::string name;
  std::string competition;
  std::string since;  // UTC text
};

enum class StoreAccess {
  kAllowed,
  kOtherCompetition,  // bound to another competition (owner names it)
  kHeldBefore,        // bound to none, and the store holds it already
  kDatabaseFailed,
};

struct StoreDecision {
  StoreAccess access = StoreAccess::kDatabaseFailed;
  std::string owner;   // the competition it is bound to ("" none), as the table holds it
  bool bound = false;  // kAllowed: this call bound it to the competition

  bool Allowed() const { return access == StoreAccess::kAllowed; }
};

// Whether an account (an admin, or an organiser of competition) may publish into thing
// name for competition. store_holds: the store holds files of it now. With bind, a thing
// bound to none that may be published into is bound to competition. Run it inside the
// transaction of the change it allows: the binding is share-locked until that ends, and
// one made here is undone with a change that is rolled back. Outside a transaction and
// without bind, it only looks.
StoreDecision DecideStoreAccess(PooledSession& session, StoreThing thing, const std::string& name,
                                const std::string& competition, bool admin, bool store_holds,
                                bool bind, ConsoleTime now);

// Everything bound to competition (names compared as the database compares them), events
// first, each by name; nothing when the database failed.
std::optional<std::vector<StoreBinding>> BindingsOf(PooledSession& session,
                                                    const std::string& competition);

// Every binding of thing, by name; nothing when the database failed.
std::optional<std::vector<StoreBinding>> AllBindings(PooledSession& session, StoreThing thing);

// Binds thing name to competition, in place of any binding it had, or releases it
// (competition empty); audit is the transaction's last step. False when the database
// failed; nothing changed then.
bool SetStoreBinding(PooledSession& session, StoreThing thing, const std::string& name,
                     const std::string& competition, ConsoleTime now, const AuditStep& audit);

}  // namespace ludora
