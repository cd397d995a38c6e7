// Competitions, places and tracks in the database. Each change is one transaction that
// locks the rows it reads before it decides, so that two organisers saving at once, or
// an organiser and the enrollment words, never leave half a change.
#include "console/catalogue.h"

#include <algorithm>
#include <set>

#include "console/field_text.h"
#include "payments/catalogue_prices.h"
#include "payments/fee.h"

namespace ludora {
namespace {

std::string Table(CatalogueList list) {
  return "`competition`.`" + std::string(ListName(list)) + "`";
}

// The columns the console writes, in the table's order: six, and the ten groups of `list`.
std::vector<std::string> ColumnNames(CatalogueList list) {
  std::vector<std::string> names{"name", "place", "date", "fee", "remark", "competitionid"};
  // Only list has group columns, group1 to group10, so the result has 16 names for kList and 6 for
  // kList3. Columns, Values and FromRow all rely on this order.
  if (list == CatalogueList::kList) {
    for (int i = 1; i <= kGroupColumns; ++i) names.push_back("group" + std::to_string(i));
  }
  return names;
}

// "`name`, `place`, ..." or, with a suffix such as " = ?", "`name` = ?, `place` = ?, ...".
std::string Columns(CatalogueList list, std::string_view suffix = "") {
  std::string joined;
  for (const std::string& name : ColumnNames(list)) {
    joined += (joined.empty() ? "`" : ", `") + name + "`" + std::string(suffix);
  }
  return joined;
}

// A competition name may stand in both lists, which then share its places, accounts and store
// bindings; callers look in this other table before they remove any of these.
CatalogueList Other(CatalogueList list) {
  return list == CatalogueList::kList ? CatalogueList::kList3 : CatalogueList::kList;
}

// Reads by position, so the query must select Columns(list) from its first column on: 0 to 5 are
// the plain fields, and for kList 6 to 15 are groups[0] to groups[9]. rows keeps its default of 1;
// ListCompetitions and ReadCompetition work out the true count.
Competition FromRow(CatalogueList list, const DbRow& row) {
  Competition competition;
  competition.list = list;
  competition.name = ColumnText(row, 0);
  competition.place = ColumnText(row, 1);
  competition.date = ColumnText(row, 2);
  competition.fee = ColumnText(row, 3);
  competition.remark = ColumnText(row, 4);
  competition.competitionid = ColumnText(row, 5);
  if (list == CatalogueList::kList) {
    for (int i = 0; i < kGroupColumns; ++i) competition.groups[i] = ColumnText(row, 6 + i);
  }
  return competition;
}

// The statement's values for competition's columns, in Columns order.
std::vector<std::string> Values(const Competition& competition) {
  std::vector<std::string> values{competition.name, competition.place,  competition.date,
                                  competition.fee,  competition.remark, competition.competitionid};
  if (competition.list == CatalogueList::kList) {
    values.insert(values.end(), competition.groups.begin(), competition.groups.end());
  }
  return values;
}

// ASCII only: the ranges are spelled out so that neither the locale nor a UTF-8 byte lets other
// letters in. An empty text passes, since all_of holds over nothing, so callers run the field
// checks first.
bool IsIdentifier(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '-' || ch == '_';
  });
}

// Locks and counts the rows of name in list; nothing when the database failed.
std::optional<size_t> LockRows(PooledSession& session, CatalogueList list,
                               const std::string& name) {
  // FOR UPDATE holds the matching rows until the transaction ends, so the call belongs between
  // Began and Commit. It returns a count, since one name may have several rows.
  const std::optional<std::vector<DbRow>> rows =
      session.Query("SELECT 1 FROM " + Table(list) + " WHERE `name` = ? FOR UPDATE", {name});
  if (!rows) return std::nullopt;
  return rows->size();
}

// Whether list holds name; nothing when the database failed.
std::optional<bool> Holds(PooledSession& session, CatalogueList list, const std::string& name) {
  const std::optional<std::vector<DbRow>> rows =
      session.Query("SELECT 1 FROM " + Table(list) + " WHERE `name` = ? LIMIT 1", {name});
  if (!rows) return std::nullopt;
  return !rows->empty();
}

// Whether the database takes a and b for the same name (a change of case only).
std::optional<bool> SameName(PooledSession& session, const std::string& a, const std::string& b) {
  // The database's collation decides, not a byte comparison: "Open Cup" and "open cup" give 1 here
  // although the strings differ. Both sides are cast to utf8mb4, since the collation belongs to
  // that character set.
  const std::optional<std::vector<DbRow>> rows = session.Query(
      "SELECT CAST(? AS CHAR CHARACTER SET utf8mb4) COLLATE utf8mb4_unicode_ci = "
      "CAST(? AS CHAR CHARACTER SET utf8mb4)",
      {a, b});
  if (!rows || rows->empty()) return std::nullopt;
  return ColumnText(rows->front(), 0) == "1";
}

// After a rename, within its transaction: the places and the accounts' mention of the
// old name go to the new one (copied, while the other list still holds the old name).
bool CarryAlong(PooledSession& session, CatalogueList list, const std::string& old_name,
                const std::string& new_name) {
  // The renamed list already holds the new name at this point, so only the other list is asked. If
  // the new name is there, places are not copied; if the old name is there, the old rows stay for
  // it.
  const std::optional<bool> old_elsewhere = Holds(session, Other(list), old_name);
  const std::optional<bool> new_elsewhere = Holds(session, Other(list), new_name);
  if (!old_elsewhere || !new_elsewhere) return false;
  // A name the other list already holds has its places already: they are shared.
  if (!*new_elsewhere &&
      !session.Execute("INSERT IGNORE INTO `competition`.`places` (`competitionname`, "
                       "`enrollgroup`, `places`) SELECT ?, `enrollgroup`, `places` FROM "
                       "`competition`.`places` WHERE `competitionname` = ?",
                       {new_name, old_name})) {
    return false;
  }
  // Unlike the places, the accounts are copied even when the other list already holds the new
  // name, so those named on the old one still find the renamed competition. IGNORE skips a row
  // that would break a unique key instead of failing the rename.
  if (!session.Execute("INSERT IGNORE INTO `sporters`.`console_user_competition` (`name`, "
                       "`competitionname`) SELECT `name`, ? FROM "
                       "`sporters`.`console_user_competition` WHERE `competitionname` = ?",
                       {new_name, old_name})) {
    return false;
  }
  // The old name still stands in the other list, so its places, accounts and store bindings stay
  // with it. Otherwise the deletes below must come after the copies, which read the rows being
  // deleted.
  if (*old_elsewhere) return true;
  // What it publishes into the store is bound to one competition: the renamed one, unless
  // the other list still holds the old name.
  return session.Execute("DELETE FROM `competition`.`places` WHERE `competitionname` = ?",
                         {old_name}) &&
         session.Execute(
             "DELETE FROM `sporters`.`console_user_competition` "
             "WHERE `competitionname` = ?",
             {old_name}) &&
         session.Execute(
             "UPDATE `sporters`.`console_store_owner` SET `competitionname` = ? "
             "WHERE `competitionname` = ?",
             {new_name, old_name});
}

// The change's last step, its audit entry, then the commit.
CatalogueResult Committed(PooledSession& session, DbTransaction& transaction,
                          const AuditStep& audit) {
  // An empty std::function is tested for first, since calling one throws. When the step fails,
  // Commit is not reached.
  if (audit && !audit(session)) return CatalogueResult::kDatabaseFailed;
  return transaction.Commit() ? CatalogueResult::kDone : CatalogueResult::kDatabaseFailed;
}

// A committed change of a competition: the prices this server remembers go with it, so
// its next enrollment is charged what the catalogue says now, and a new name is known.
CatalogueResult PricesForgotten(CatalogueResult result) {
  // Only after the commit: forgotten earlier, a price could be read again from the old row and
  // remembered. A refused change has altered no price.
  if (result == CatalogueResult::kDone) ForgetCataloguePrices();
  return result;
}

}  // namespace

std::string_view ListName(CatalogueList list) {
  return list == CatalogueList::kList ? "list" : "list3";
}

std::optional<CatalogueList> ListNamed(std::string_view name) {
  if (name == "list") return CatalogueList::kList;
  if (name == "list3") return CatalogueList::kList3;
  return std::nullopt;
}

std::vector<std::string> Competition::NamedGroups() const {
  std::vector<std::string> named;
  if (list != CatalogueList::kList) return named;
  for (const std::string& group : groups) {
    if (!group.empty()) named.push_back(group);
  }
  return named;
}

// The field checks come first, so the price and identifier tests see texts that already passed
// them. No table is read here: a name already taken shows up only in AddCompetition or
// SaveCompetition.
std::string CompetitionProblem(const Competition& competition, std::string_view fee_unit) {
  const std::string problem = FirstFieldProblem({
      {"Name", competition.name, 255, true, false},
      {"Place", competition.place, 255, false, false},
      {"Date", competition.date, 255, false, false},
      {"Fee", competition.fee, 64, true, false},
      {"Remark", competition.remark, 1000, false, true},
      {"Competition id", competition.competitionid, 64, true, false},
  });
  if (!problem.empty()) return problem;
  // The fee is stored as the text given; the conversion only proves that it is a price in
  // fee_unit, and its result is dropped. So 80.50 passes for yuan and is refused for fen, which
  // takes whole numbers.
  if (!CatalogueFen(competition.fee, fee_unit)) {
    return fee_unit == "fen" ? "Fee: a whole number of fen, such as 10000."
                             : "Fee: a price in yuan, such as 100 or 80.50.";
  }
  if (!IsIdentifier(competition.competitionid)) {
    return "Competition id: letters, digits, \"-\" and \"_\" only.";
  }
  if (competition.list != CatalogueList::kList) return "";
  std::set<std::string> seen;
  for (int i = 0; i < kGroupColumns; ++i) {
    const std::string label = "Group " + std::to_string(i + 1);
    const std::string problem = FieldProblem(label, competition.groups[i], 255, false);
    if (!problem.empty()) return problem;
    // Empty groups are unused columns and may repeat. insert gives false in second for a name
    // already seen, so with A in the second and fifth columns the result is "Group 5: A is named
    // twice."
    if (!competition.groups[i].empty() && !seen.insert(competition.groups[i]).second) {
      return label + ": " + competition.groups[i] + " is named twice.";
    }
  }
  return "";
}

std::optional<std::vector<Competition>> ListCompetitions(PooledSession& session,
                                                         const std::string* organiser) {
  std::vector<Competition> competitions;
  for (CatalogueList list : {CatalogueList::kList, CatalogueList::kList3}) {
    // One competition a name; its first row's values.
    std::string statement = "SELECT " + Columns(list) + " FROM " + Table(list);
    std::vector<std::string> params;
    // A null organiser means no restriction, while a given one filters even if it matches nothing:
    // an account named on no competition gets an empty vector, not the whole catalogue.
    if (organiser != nullptr) {
      statement +=
          " WHERE `name` IN (SELECT `competitionname` FROM "
          "`sporters`.`console_user_competition` WHERE `name` = ?)";
      params.push_back(*organiser);
    }
    statement += " ORDER BY `name`";
    const std::optional<std::vector<DbRow>> rows = session.Query(statement, params);
    if (!rows) return std::nullopt;
    for (const DbRow& row : *rows) {
      Competition competition = FromRow(list, row);
      // ORDER BY puts rows of one name side by side, so comparing with the last entry is enough:
      // rows A, A, B give A with rows 2 and B with rows 1. The list test keeps the last name of
      // list apart from an equal first name of list3.
      if (!competitions.empty() && competitions.back().list == list &&
          competitions.back().name == competition.name) {
        ++competitions.back().rows;
        continue;
      }
      competitions.push_back(std::move(competition));
    }
  }
  return competitions;
}

CatalogueResult ReadCompetition(PooledSession& session, CatalogueList list, const std::string& name,
                                Competition* competition) {
  // The first row supplies the values and the row count tells how many share the name. The read
  // takes no lock, so a caller about to change the competition must lock it first, as
  // SaveCompetition does.
  const std::optional<std::vector<DbRow>> rows = session.Query(
      "SELECT " + Columns(list) + " FROM " + Table(list) + " WHERE `name` = ?", {name});
  if (!rows) return CatalogueResult::kDatabaseFailed;
  if (rows->empty()) return CatalogueResult::kMissing;
  *competition = FromRow(list, rows->front());
  competition->rows = static_cast<int>(rows->size());
  return CatalogueResult::kDone;
}

std::optional<std::vector<CatalogueList>> ListsOf(PooledSession& session, const std::string& name) {
  std::vector<CatalogueList> lists;
  for (CatalogueList list : {CatalogueList::kList, CatalogueList::kList3}) {
    const std::optional<bool> holds = Holds(session, list, name);
    if (!holds) return std::nullopt;
    if (*holds) lists.push_back(list);
  }
  return lists;
}

CatalogueResult AddCompetition(PooledSession& session, const Competition& competition,
                               const AuditStep& audit) {
  DbTransaction transaction(session);
  if (!transaction.Began()) return CatalogueResult::kDatabaseFailed;
  const std::optional<size_t> existing = LockRows(session, competition.list, competition.name);
  if (!existing) return CatalogueResult::kDatabaseFailed;
  if (*existing > 0) return CatalogueResult::kNameTaken;
  const std::vector<std::string> values = Values(competition);
  std::string markers;
  for (size_t i = 0; i < values.size(); ++i) markers += i == 0 ? "?" : ", ?";
  if (!session.Execute("INSERT INTO " + Table(competition.list) + " (" + Columns(competition.list) +
                           ") VALUES (" + markers + ")",
                       values)) {
    return CatalogueResult::kDatabaseFailed;
  }
  return PricesForgotten(Committed(session, transaction, audit));
}

CatalogueResult SaveCompetition(PooledSession& session, const std::string& old_name,
                                const Competition& competition, std::string* detail,
                                const AuditStep& audit) {
  DbTransaction transaction(session);
  if (!transaction.Began()) return CatalogueResult::kDatabaseFailed;
  const CatalogueList list = competition.list;
  const std::optional<size_t> rows = LockRows(session, list, old_name);
  if (!rows) return CatalogueResult::kDatabaseFailed;
  if (*rows == 0) return CatalogueResult::kMissing;
  Competition before;
  // The stored groups are needed to tell which ones the organiser left out. The rows were just
  // found and locked, so kMissing is no ordinary answer here and counts as a database failure.
  if (ReadCompetition(session, list, old_name, &before) != CatalogueResult::kDone) {
    return CatalogueResult::kDatabaseFailed;
  }
  // A change of case only is not a rename: CarryAlong and the enrollment and name checks are
  // passed over, since a lookup of the new name could find the competition's own rows.
  const std::optional<bool> same = SameName(session, old_name, competition.name);
  if (!same) return CatalogueResult::kDatabaseFailed;
  const bool renamed = !*same;
  if (renamed) {
    // Enrollments are counted by competition name alone, whatever the list, so one that belongs to
    // the other list's competition of this name blocks the rename too.
    const std::optional<long long> enrolled = CountEnrollments(session, old_name);
    if (!enrolled) return CatalogueResult::kDatabaseFailed;
    if (*enrolled > 0) return CatalogueResult::kHasEnrollments;
    const std::optional<size_t> taken = LockRows(session, list, competition.name);
    if (!taken) return CatalogueResult::kDatabaseFailed;
    if (*taken > 0) return CatalogueResult::kNameTaken;
  }
  // A group left out must have no enrollments; its limit goes with it.
  const std::vector<std::string> kept = competition.NamedGroups();
  // Names are compared, not columns, so moving a group is no loss: with A, B, C stored and C, A
  // saved, only B is dropped. Nothing is deleted yet, since a later group may still refuse the
  // save.
  std::vector<std::string> dropped;
  for (const std::string& group : before.NamedGroups()) {
    if (std::find(kept.begin(), kept.end(), group) != kept.end()) continue;
    const std::optional<long long> enrolled = CountEnrollments(session, old_name, &group);
    if (!enrolled) return CatalogueResult::kDatabaseFailed;
    if (*enrolled > 0) {
      *detail = group;
      return CatalogueResult::kGroupInUse;
    }
    dropped.push_back(group);
  }
  // old_name is bound last, for the WHERE after the assignments: 17 values for kList, 7 for
  // kList3. The update reaches each row of the name, so they all end up with the same values.
  std::vector<std::string> values = Values(competition);
  values.push_back(old_name);
  if (!session.Execute(
          "UPDATE " + Table(list) + " SET " + Columns(list, " = ?") + " WHERE `name` = ?",
          values)) {
    return CatalogueResult::kDatabaseFailed;
  }
  const std::optional<bool> shared = Holds(session, Other(list), old_name);
  if (!shared) return CatalogueResult::kDatabaseFailed;
  // The other list's competition of the same name may still have the group.
  if (!*shared) {
    for (const std::string& group : dropped) {
      // The delete goes by old_name because the limits move to a new name only later, in
      // CarryAlong. A row with places taken or paid does not match and stays, and the save goes
      // on.
      if (!session.Execute("DELETE FROM `competition`.`places` WHERE `competitionname` = ? "
                           "AND `enrollgroup` = ? AND `taken` = 0 AND `paid` = 0",
                           {old_name, group})) {
        return CatalogueResult::kDatabaseFailed;
      }
    }
  }
  // This follows the deletes above so that, when the old name is not shared, the limits of dropped
  // groups are already gone and are not copied to the new name.
  if (renamed && !CarryAlong(session, list, old_name, competition.name)) {
    return CatalogueResult::kDatabaseFailed;
  }
  return PricesForgotten(Committed(session, transaction, audit));
}

CatalogueResult RemoveCompetition(PooledSession& session, CatalogueList list,
                                  const std::string& name, const AuditStep& audit) {
  DbTransaction transaction(session);
  if (!transaction.Began()) return CatalogueResult::kDatabaseFailed;
  const std::optional<size_t> rows = LockRows(session, list, name);
  if (!rows) return CatalogueResult::kDatabaseFailed;
  if (*rows == 0) return CatalogueResult::kMissing;
  const std::optional<long long> enrolled = CountEnrollments(session, name);
  if (!enrolled) return CatalogueResult::kDatabaseFailed;
  if (*enrolled > 0) return CatalogueResult::kHasEnrollments;
  if (!session.Execute("DELETE FROM " + Table(list) + " WHERE `name` = ?", {name})) {
    return CatalogueResult::kDatabaseFailed;
  }
  // The shared rows may go only with the last competition of this name. With "Cup" in both lists,
  // removing it from list3 leaves its places, accounts and store bindings for the one in list;
  // removing that one later clears them.
  const std::optional<bool> elsewhere = Holds(session, Other(list), name);
  if (!elsewhere) return CatalogueResult::kDatabaseFailed;
  if (!*elsewhere &&
      (!session.Execute("DELETE FROM `competition`.`places` WHERE `competitionname` = ?", {name}) ||
       !session.Execute("DELETE FROM `sporters`.`console_user_competition` "
                        "WHERE `competitionname` = ?",
                        {name}) ||
       !session.Execute("DELETE FROM `sporters`.`console_store_owner` "
                        "WHERE `competitionname` = ?",
                        {name}))) {
    return CatalogueResult::kDatabaseFailed;
  }
  return PricesForgotten(Committed(session, transaction, audit));
}

std::optional<long long> CountEnrollments(PooledSession& session, const std::string& competition,
                                          const std::string* group) {
  std::string statement =
      "SELECT COUNT(*) FROM `sporters`.`enrolllist` WHERE `competitionname` = ?";
  std::vector<std::string> params{competition};
  if (group != nullptr) {
    statement += " AND `enrollgroup` = ?";
    params.push_back(*group);
  }
  const std::optional<std::vector<DbRow>> rows = session.Query(statement, params);
  if (!rows || rows->empty()) return std::nullopt;
  // stoll throws on text that is no number or is too large. That becomes nothing rather than 0,
  // because callers take 0 as leave to rename, delete or drop a group.
  try {
    return std::stoll(ColumnText(rows->front(), 0));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::vector<GroupPlaces>> PlacesOfCompetition(PooledSession& session,
                                                            const std::string& competition) {
  const std::optional<std::vector<GroupPlaces>> all = ListPlaces(session);
  if (!all) return std::nullopt;
  std::vector<GroupPlaces> mine;
  for (const GroupPlaces& group : *all) {
    if (group.competition == competition) mine.push_back(group);
  }
  return mine;
}

CatalogueResult SetCompetitionPlaces(PooledSession& session, const std::string& competition,
                                     const std::vector<PlacesChange>& changes, std::string* detail,
                                     const AuditStep& audit) {
  // Enrollments take the same rows at any moment: on a cluster the change may lose to
  // one at commit, and runs again.
  const CatalogueResult result = RetryOnConflict(
      session,
      [&] {
        // Opened inside the lambda, since each run after a conflict needs its own transaction and
        // must repeat the changes from the first.
        DbTransaction transaction(session);
        if (!transaction.Began()) return CatalogueResult::kDatabaseFailed;
        for (const PlacesChange& change : changes) {
          // This asks whether a number was given, not whether it is above zero: a limit of 0 is
          // stored as a row with no places, while an absent number removes the row and with it the
          // limit.
          if (change.places) {
            if (!session.Execute("INSERT INTO `competition`.`places` (`competitionname`, "
                                 "`enrollgroup`, `places`) VALUES (?, ?, ?) ON DUPLICATE KEY "
                                 "UPDATE `places` = VALUES(`places`)",
                                 {competition, change.group, std::to_string(*change.places)})) {
              return CatalogueResult::kDatabaseFailed;
            }
            continue;
          }
          const std::optional<std::vector<DbRow>> row = session.Query(
              "SELECT `taken`, `paid` FROM `competition`.`places` WHERE `competitionname` = ? "
              "AND `enrollgroup` = ? FOR UPDATE",
              {competition, change.group});
          if (!row) return CatalogueResult::kDatabaseFailed;
          if (row->empty()) continue;
          // The counts are compared as text, so anything but "0" counts as held. The return skips
          // the commit, so limits set earlier in the loop are not kept either.
          if (ColumnText(row->front(), 0) != "0" || ColumnText(row->front(), 1) != "0") {
            *detail = change.group;
            return CatalogueResult::kPlacesHeld;
          }
          if (!session.Execute("DELETE FROM `competition`.`places` WHERE `competitionname` = ? "
                               "AND `enrollgroup` = ?",
                               {competition, change.group})) {
            return CatalogueResult::kDatabaseFailed;
          }
        }
        return Committed(session, transaction, audit);
      },
      kHotRowRuns);
  // Only once the new limits are committed: forgotten inside the lambda, a group could be seen
  // sold out again under the old limit before the commit and be remembered so.
  if (result == CatalogueResult::kDone) {
    for (const PlacesChange& change : changes) ForgetSeenPlaces(competition, change.group);
  }
  return result;
}

std::string TrackProblem(const Track& track) {
  const std::string problem = FirstFieldProblem({
      {"Track id", track.trackid, 64, true, false},
      {"Name", track.name, 255, true, false},
      {"Remark", track.remark, 1000, false, true},
      {"Report time", track.reporttime, 64, false, false},
      {"Report distance", track.reportdis, 64, false, false},
  });
  if (!problem.empty()) return problem;
  if (!IsIdentifier(track.trackid)) return "Track id: letters, digits, \"-\" and \"_\" only.";
  return "";
}

std::optional<std::vector<Track>> ListTracks(PooledSession& session) {
  const std::optional<std::vector<DbRow>> rows = session.Query(
      "SELECT `trackid`, `name`, `remark`, `reporttime`, `reportdis` FROM "
      "`competition`.`track` ORDER BY `trackid`, `name`");
  if (!rows) return std::nullopt;
  std::vector<Track> tracks;
  for (const DbRow& row : *rows) {
    tracks.push_back({ColumnText(row, 0), ColumnText(row, 1), ColumnText(row, 2),
                      ColumnText(row, 3), ColumnText(row, 4)});
  }
  return tracks;
}

CatalogueResult SaveTrack(PooledSession& session, const std::string& old_id, const Track& track,
                          const AuditStep& audit) {
  DbTransaction transaction(session);
  if (!transaction.Began()) return CatalogueResult::kDatabaseFailed;
  const auto locked = [&session](const std::string& id) -> std::optional<bool> {
    const std::optional<std::vector<DbRow>> rows =
        session.Query("SELECT 1 FROM `competition`.`track` WHERE `trackid` = ? FOR UPDATE", {id});
    if (!rows) return std::nullopt;
    return !rows->empty();
  };
  if (!old_id.empty()) {
    const std::optional<bool> exists = locked(old_id);
    if (!exists) return CatalogueResult::kDatabaseFailed;
    if (!*exists) return CatalogueResult::kMissing;
  }
  // When adding, old_id is empty and differs from the new id, so this check serves both adding and
  // renumbering. An edit that keeps its id must skip it, or it would find its own row and be
  // refused.
  if (old_id != track.trackid) {
    const std::optional<bool> taken = locked(track.trackid);
    if (!taken) return CatalogueResult::kDatabaseFailed;
    if (*taken) return CatalogueResult::kNameTaken;
  }
  // trackid stands last to match the INSERT's column list; the UPDATE takes the same five values
  // and then old_id for its WHERE.
  const std::vector<std::string> values{track.name, track.remark, track.reporttime, track.reportdis,
                                        track.trackid};
  const bool written =
      old_id.empty()
          ? session
                .Execute(
                    "INSERT INTO `competition`.`track` (`name`, `remark`, `reporttime`, "
                    "`reportdis`, `trackid`) VALUES (?, ?, ?, ?, ?)",
                    values)
                .has_value()
          : session
                .Execute(
                    "UPDATE `competition`.`track` SET `name` = ?, `remark` = ?, "
                    "`reporttime` = ?, `reportdis` = ?, `trackid` = ? WHERE `trackid` = ?",
                    {track.name, track.remark, track.reporttime, track.reportdis, track.trackid,
                     old_id})
                .has_value();
  // Only a failed statement counts, not the number of rows: an UPDATE that writes the values
  // already there may report none changed, and old_id was checked above.
  if (!written) return CatalogueResult::kDatabaseFailed;
  return Committed(session, transaction, audit);
}

CatalogueResult RemoveTrack(PooledSession& session, const std::string& trackid,
                            const AuditStep& audit) {
  DbTransaction transaction(session);
  if (!transaction.Began()) return CatalogueResult::kDatabaseFailed;
  const std::optional<unsigned long long> removed =
      session.Execute("DELETE FROM `competition`.`track` WHERE `trackid` = ?", {trackid});
  if (!removed) return CatalogueResult::kDatabaseFailed;
  // The number of deleted rows tells whether the track existed, so no lookup comes first, unlike
  // in SaveTrack. An unknown id returns before the audit step runs, so it leaves no entry.
  if (*removed == 0) return CatalogueResult::kMissing;
  return Committed(session, transaction, audit);
}

}  // namespace ludora
