// Bindings of the store's events and notices to competitions, in the database.
#include "console/store_owner.h"

namespace ludora {
namespace {

struct Owner {
  std::string competition;  // "" when bound to none
  bool same = false;        // it is the competition asked about, as the database compares
};

// The competition thing name is bound to, as committed now, its row share-locked until
// the transaction ends (so a change of the binding waits for the publish that read it);
// nothing when the database failed.
std::optional<Owner> ReadOwner(PooledSession& session, StoreThing thing, const std::string& name,
                               const std::string& competition) {
  const std::optional<std::vector<DbRow>> rows = session.Query(
      "SELECT `competitionname`, `competitionname` = ? FROM `sporters`.`console_store_owner` "
      "WHERE `kind` = ? AND `name` = ? LOCK IN SHARE MODE",
      {competition, std::string(StoreThingName(thing)), name});
  if (!rows) return std::nullopt;
  if (rows->empty()) return Owner{};
  return Owner{ColumnText(rows->front(), 0), ColumnText(rows->front(), 1) == "1"};
}

std::optional<std::vector<StoreBinding>> Bindings(PooledSession& session, std::string_view where,
                                                  const std::vector<std::string>& params) {
  const std::optional<std::vector<DbRow>> rows = session.Query(
      "SELECT `kind`, `name`, `competitionname`, `since` FROM `sporters`.`console_store_owner` "
      "WHERE " +
          std::string(where) + " ORDER BY `kind`, `name`",
      params);
  if (!rows) return std::nullopt;
  std::vector<StoreBinding> bindings;
  for (const DbRow& row : *rows) {
    bindings.push_back({ColumnText(row, 0) == "notice" ? StoreThing::kNotice : StoreThing::kEvent,
                        ColumnText(row, 1), ColumnText(row, 2), ColumnText(row, 3)});
  }
  return bindings;
}

}  // namespace

std::string_view StoreThingName(StoreThing thing) {
  return thing == StoreThing::kNotice ? "notice" : "event";
}

StoreDecision DecideStoreAccess(PooledSession& session, StoreThing thing, const std::string& name,
                                const std::string& competition, bool admin, bool store_holds,
                                bool bind, ConsoleTime now) {
  StoreDecision decision;
  if (bind && (admin || !store_holds)) {
    // Taken before it is read, so that two first publishes of one thing wait for each
    // other on its row rather than both reading it free. IGNORE: a binding it has stays.
    const std::optional<unsigned long long> added = session.Execute(
        "INSERT IGNORE INTO `sporters`.`console_store_owner` (`kind`, `name`, "
        "`competitionname`, `since`) VALUES (?, ?, ?, ?)",
        {std::string(StoreThingName(thing)), name, competition, UtcText(now)});
    if (!added) return decision;
    decision.bound = *added > 0;
  }
  const std::optional<Owner> owner = ReadOwner(session, thing, name, competition);
  if (!owner) return decision;
  decision.owner = owner->competition;
  if (owner->same || admin || (owner->competition.empty() && !store_holds)) {
    decision.access = StoreAccess::kAllowed;
  } else {
    decision.access =
        owner->competition.empty() ? StoreAccess::kHeldBefore : StoreAccess::kOtherCompetition;
  }
  return decision;
}

std::optional<std::vector<StoreBinding>> BindingsOf(PooledSession& session,
                                                    const std::string& competition) {
  return Bindings(session, "`competitionname` = ?", {competition});
}

std::optional<std::vector<StoreBinding>> AllBindings(PooledSession& session, StoreThing thing) {
  return Bindings(session, "`kind` = ?", {std::string(StoreThingName(thing))});
}

bool SetStoreBinding(PooledSession& session, StoreThing thing, const std::string& name,
                     const std::string& competition, ConsoleTime now, const AuditStep& audit) {
  DbTransaction transaction(session);
  if (!transaction.Began()) return false;
  const std::string kind(StoreThingName(thing));
  const bool changed =
      competition.empty()
          ? session
                .Execute(
                    "DELETE FROM `sporters`.`console_store_owner` WHERE `kind` = ? AND "
                    "`name` = ?",
                    {kind, name})
                .has_value()
          : session
                .Execute(
                    "INSERT INTO `sporters`.`console_store_owner` (`kind`, `name`, "
                    "`competitionname`, `since`) VALUES (?, ?, ?, ?) ON DUPLICATE KEY "
                    "UPDATE `competitionname` = VALUES(`competitionname`), "
                    "`since` = VALUES(`since`)",
                    {kind, name, competition, UtcText(now)})
                .has_value();
  if (!changed || (audit && !audit(session))) return false;
  return transaction.Commit();
}

}  // namespace ludora
