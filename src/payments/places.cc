// Counting places: the statements that look at, take and give back a group's places.
#include "payments/places.h"

#include <optional>
#include <vector>

namespace ludora {
namespace {

constexpr const char* kGroupRow =
    "SELECT `places`, `taken` FROM `competition`.`places` "
    "WHERE `competitionname` = ? AND `enrollgroup` = ?";
constexpr const char* kAnyGroupRow =
    "SELECT 1 FROM `competition`.`places` WHERE `competitionname` = ? LIMIT 1";

std::optional<long long> Number(const std::optional<std::string>& column) {
  if (!column) return std::nullopt;
  try {
    return std::stoll(*column);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The verdict for a group that has no row: whether its competition limits others.
PlaceVerdict WithoutGroupRow(PooledSession& session, const std::string& competition) {
  const std::optional<std::vector<DbRow>> any = session.Query(kAnyGroupRow, {competition});
  if (!any) return PlaceVerdict::kDatabaseFailed;
  return any->empty() ? PlaceVerdict::kNoLimit : PlaceVerdict::kNoSuchGroup;
}

// The verdict of a group row (places, taken) for wanted more.
PlaceVerdict OfGroupRow(const DbRow& row, int wanted) {
  const std::optional<long long> places = row.size() > 0 ? Number(row[0]) : std::nullopt;
  const std::optional<long long> taken = row.size() > 1 ? Number(row[1]) : std::nullopt;
  if (!places || !taken) return PlaceVerdict::kDatabaseFailed;
  return *taken + wanted <= *places ? PlaceVerdict::kFree : PlaceVerdict::kFull;
}

}  // namespace

PlaceVerdict LookAtPlaces(PooledSession& session, const std::string& competition,
                          const std::string& group, int wanted) {
  const std::optional<std::vector<DbRow>> rows = session.Query(kGroupRow, {competition, group});
  if (!rows) return PlaceVerdict::kDatabaseFailed;
  if (rows->empty()) return WithoutGroupRow(session, competition);
  return OfGroupRow(rows->front(), wanted);
}

PlaceVerdict TakePlaces(PooledSession& session, const std::string& competition,
                        const std::string& group, int wanted) {
  // The lock makes concurrent takers on this node wait their turn; the update makes a
  // taker on another node of a cluster conflict with this one at commit.
  const std::optional<std::vector<DbRow>> rows =
      session.Query(std::string(kGroupRow) + " FOR UPDATE", {competition, group});
  if (!rows) return PlaceVerdict::kDatabaseFailed;
  if (rows->empty()) return WithoutGroupRow(session, competition);
  const PlaceVerdict verdict = OfGroupRow(rows->front(), wanted);
  if (verdict != PlaceVerdict::kFree) return verdict;
  const std::optional<unsigned long long> changed = session.Execute(
      "UPDATE `competition`.`places` SET `taken` = `taken` + ? "
      "WHERE `competitionname` = ? AND `enrollgroup` = ?",
      {std::to_string(wanted), competition, group});
  return changed == 1ULL ? PlaceVerdict::kFree : PlaceVerdict::kDatabaseFailed;
}

bool HoldPlaces(PooledSession& session, const std::string& trade_no, int places, int hold_s) {
  return session.Execute("UPDATE `payment` SET `places` = ?, "
                         "`hold_until` = UTC_TIMESTAMP(6) + INTERVAL ? SECOND WHERE `TradeNo` = ?",
                         {std::to_string(places), std::to_string(hold_s), trade_no}) == 1ULL;
}

bool GiveBackPlaces(PooledSession& session, const std::string& trade_no) {
  // The group's row is locked before the trade's, in the order TakePlaces locks them, so
  // a give-back and a take of the same group never wait on each other in a circle.
  const std::optional<std::vector<DbRow>> group = session.Query(
      "SELECT `competitionname`, `enrollgroup` FROM `enrolllist` WHERE `TradeNo` = ? LIMIT 1",
      {trade_no});
  if (!group) return false;
  if (!group->empty() && group->front()[0] && group->front()[1]) {
    if (!session.Query(std::string(kGroupRow) + " FOR UPDATE",
                       {*group->front()[0], *group->front()[1]})) {
      return false;
    }
  }
  const std::optional<std::vector<DbRow>> record = session.Query(
      "SELECT `places`, `confirmed_by` FROM `payment` WHERE `TradeNo` = ? FOR UPDATE",
      {trade_no});
  if (!record) return false;
  if (!record->empty() && record->front()[1]) return true;  // paid: it keeps its places
  const long long held = record->empty() ? 0 : Number(record->front()[0]).value_or(0);
  if (held > 0 && !group->empty() && group->front()[0] && group->front()[1]) {
    if (!session.Execute("UPDATE `competition`.`places` SET `taken` = GREATEST(`taken` - ?, 0) "
                         "WHERE `competitionname` = ? AND `enrollgroup` = ?",
                         {std::to_string(held), *group->front()[0], *group->front()[1]}) ||
        !session.Execute("UPDATE `payment` SET `places` = 0 WHERE `TradeNo` = ?", {trade_no})) {
      return false;
    }
  }
  return session.Execute("UPDATE `enrolllist` SET `payed` = 'lapsed' "
                         "WHERE `TradeNo` = ? AND (`payed` IS NULL OR `payed` <> 'payed')",
                         {trade_no})
      .has_value();
}

}  // namespace ludora
