// Counting places: the statements that look at, take and give back a group's places.
#include "payments/places.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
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

// Groups seen with few places free lately. Once a popular group sells out, nearly every
// enrollment that follows is refused; remembering the count for a moment answers them
// without a query each. A place freed on this server is offered again at once (its
// give-back forgets the group); one freed on another node of a cluster, or by an
// organiser who raises the places, at most kFreeMemory later.
constexpr auto kFreeMemory = std::chrono::seconds(1);

class RecentlySeen {
 public:
  // True when key was seen within kFreeMemory with fewer than wanted places free.
  bool Full(const std::string& key, int wanted) {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto it = seen_.find(key);
    return it != seen_.end() && it->second.free < wanted &&
           std::chrono::steady_clock::now() - it->second.at < kFreeMemory;
  }
  void Saw(const std::string& key, long long free) {
    std::lock_guard<std::mutex> hold(mutex_);
    seen_[key] = {free, std::chrono::steady_clock::now()};
  }
  void Forget(const std::string& key) {
    std::lock_guard<std::mutex> hold(mutex_);
    seen_.erase(key);
  }

 private:
  struct Seen {
    long long free;
    std::chrono::steady_clock::time_point at;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Seen> seen_;  // one per limited group at most
};

// One for the process, never destroyed: workers may still ask while it ends.
RecentlySeen& Recent() {
  static RecentlySeen* recent = new RecentlySeen;
  return *recent;
}

std::string GroupKey(const std::string& competition, const std::string& group) {
  return competition + '\0' + group;
}

// The groups whose gate is held or awaited, each with its holder and waiters counted;
// a group's entry goes once the last of them has gone, so the map holds only the groups
// being taken now.
struct Gates {
  struct Group {
    int users = 0;
    bool held = false;
    std::condition_variable freed;
  };
  std::mutex mutex;
  std::unordered_map<std::string, std::unique_ptr<Group>> groups;
};

Gates& AllGates() {
  static Gates* gates = new Gates;
  return *gates;
}

// The verdict for a group that has no row: whether its competition limits others.
PlaceVerdict WithoutGroupRow(PooledSession& session, const std::string& competition) {
  const std::optional<std::vector<DbRow>> any = session.Query(kAnyGroupRow, {competition});
  if (!any) return PlaceVerdict::kDatabaseFailed;
  return any->empty() ? PlaceVerdict::kNoLimit : PlaceVerdict::kNoSuchGroup;
}

// The verdict of a group row (places, taken) for wanted more; the free places are noted
// under key when one is given.
PlaceVerdict OfGroupRow(const DbRow& row, int wanted, const std::string* key = nullptr) {
  if (row.size() < 2) return PlaceVerdict::kDatabaseFailed;
  const std::optional<long long> places_read = Number(row[0]);
  const std::optional<long long> taken_read = Number(row[1]);
  if (!places_read.has_value() || !taken_read.has_value()) return PlaceVerdict::kDatabaseFailed;
  const long long places = places_read.value();
  const long long taken = taken_read.value();
  if (key) Recent().Saw(*key, places - taken);
  return taken + wanted <= places ? PlaceVerdict::kFree : PlaceVerdict::kFull;
}

// The competition and group a trade's enrollment is in, as stored; known is false for a
// trade without enrollment rows.
struct TradeGroup {
  bool known = false;
  std::string competition;
  std::string group;
};

std::optional<TradeGroup> GroupOfTrade(PooledSession& session, const std::string& trade_no) {
  const std::optional<std::vector<DbRow>> rows = session.Query(
      "SELECT `competitionname`, `enrollgroup` FROM `enrolllist` WHERE `TradeNo` = ? LIMIT 1",
      {trade_no});
  if (!rows) return std::nullopt;
  if (rows->empty() || !rows->front()[0] || !rows->front()[1]) return TradeGroup{};
  return TradeGroup{true, *rows->front()[0], *rows->front()[1]};
}

// Locks the group's row, when it has one, until the transaction ends.
bool LockGroupRow(PooledSession& session, const TradeGroup& group) {
  return !group.known ||
         session.Query(std::string(kGroupRow) + " FOR UPDATE", {group.competition, group.group})
             .has_value();
}

}  // namespace

PlaceGate::PlaceGate(const std::string& competition, const std::string& group)
    : key_(GroupKey(competition, group)) {
  Gates& gates = AllGates();
  std::unique_lock<std::mutex> hold(gates.mutex);
  std::unique_ptr<Gates::Group>& entry = gates.groups[key_];
  if (!entry) entry = std::make_unique<Gates::Group>();
  Gates::Group& turn = *entry;  // stays put while this gate counts among its users
  ++turn.users;
  turn.freed.wait(hold, [&] { return !turn.held; });
  turn.held = true;
}

PlaceGate::~PlaceGate() {
  Gates& gates = AllGates();
  std::lock_guard<std::mutex> hold(gates.mutex);
  const auto it = gates.groups.find(key_);
  Gates::Group& turn = *it->second;
  turn.held = false;
  if (--turn.users == 0) {
    gates.groups.erase(it);
  } else {
    turn.freed.notify_one();  // every waiter waits for the same thing: one is enough
  }
}

bool RecentlyFull(const std::string& competition, const std::string& group, int wanted) {
  return Recent().Full(GroupKey(competition, group), wanted);
}

PlaceVerdict LookAtPlaces(PooledSession& session, const std::string& competition,
                          const std::string& group, int wanted) {
  const std::string key = GroupKey(competition, group);
  if (Recent().Full(key, wanted)) return PlaceVerdict::kFull;
  const std::optional<std::vector<DbRow>> rows = session.Query(kGroupRow, {competition, group});
  if (!rows) return PlaceVerdict::kDatabaseFailed;
  if (rows->empty()) return WithoutGroupRow(session, competition);
  return OfGroupRow(rows->front(), wanted, &key);
}

PlaceVerdict TakePlaces(PooledSession& session, const std::string& competition,
                        const std::string& group, int wanted) {
  // The lock makes concurrent takers on this node wait their turn; the update makes a
  // taker on another node of a cluster conflict with this one at commit.
  const std::optional<std::vector<DbRow>> rows =
      session.Query(std::string(kGroupRow) + " FOR UPDATE", {competition, group});
  if (!rows) return PlaceVerdict::kDatabaseFailed;
  if (rows->empty()) return WithoutGroupRow(session, competition);
  const std::string key = GroupKey(competition, group);
  const PlaceVerdict verdict = OfGroupRow(rows->front(), wanted, &key);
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
  const std::optional<TradeGroup> group = GroupOfTrade(session, trade_no);
  if (!group || !LockGroupRow(session, *group)) return false;
  const std::optional<std::vector<DbRow>> record = session.Query(
      "SELECT `places`, `confirmed_by`, `hold_until` IS NOT NULL FROM `payment` "
      "WHERE `TradeNo` = ? FOR UPDATE",
      {trade_no});
  if (!record) return false;
  if (!record->empty() && record->front()[1]) return true;  // paid: it keeps its places
  const bool held = !record->empty() && ColumnText(record->front(), 2) == "1";
  const long long places = held ? Number(record->front()[0]).value_or(0) : 0;
  if (places > 0) {
    if (group->known &&
        !session.Execute("UPDATE `competition`.`places` SET `taken` = GREATEST(`taken` - ?, 0) "
                         "WHERE `competitionname` = ? AND `enrollgroup` = ?",
                         {std::to_string(places), group->competition, group->group})) {
      return false;
    }
    if (group->known) Recent().Forget(GroupKey(group->competition, group->group));
    if (!session.Execute("UPDATE `payment` SET `hold_until` = NULL WHERE `TradeNo` = ?",
                         {trade_no})) {
      return false;
    }
  }
  return session
      .Execute("UPDATE `enrolllist` SET `payed` = 'lapsed' WHERE `TradeNo` = ? AND "
               "(`payed` IS NULL OR `payed` NOT IN ('payed', 'refunded'))",
               {trade_no})
      .has_value();
}

bool LockPlacesOfTrade(PooledSession& session, const std::string& trade_no) {
  const std::optional<TradeGroup> group = GroupOfTrade(session, trade_no);
  return group && LockGroupRow(session, *group);
}

std::optional<PaidPlaces> CountPaidPlaces(PooledSession& session, const std::string& trade_no) {
  // Locking reads: the caller locked the group's row and the record, and what a give-back
  // or a take committed while it waited for them is what counts, not the snapshot its
  // transaction began with.
  const std::optional<std::vector<DbRow>> record = session.Query(
      "SELECT `places`, `hold_until` IS NOT NULL FROM `payment` WHERE `TradeNo` = ? FOR UPDATE",
      {trade_no});
  if (!record) return std::nullopt;
  const long long wanted = record->empty() ? 0 : Number(record->front()[0]).value_or(0);
  if (wanted <= 0) return PaidPlaces{PaidPlaces::kUnlimited};
  const bool held = ColumnText(record->front(), 1) == "1";

  const std::optional<TradeGroup> group = GroupOfTrade(session, trade_no);
  if (!group) return std::nullopt;
  if (!group->known) return PaidPlaces{PaidPlaces::kUnlimited};
  const std::optional<std::vector<DbRow>> row =
      session.Query(std::string(kGroupRow) + " FOR UPDATE", {group->competition, group->group});
  if (!row) return std::nullopt;
  if (row->empty()) return PaidPlaces{PaidPlaces::kUnlimited};  // no longer limited
  PaidPlaces::Kind kind = PaidPlaces::kHeld;
  const char* count = "UPDATE `competition`.`places` SET `paid` = `paid` + ? "
                      "WHERE `competitionname` = ? AND `enrollgroup` = ?";
  if (!held) {
    // Given back meanwhile: the payment keeps its enrollment only where the places are
    // still free, and never beyond them.
    const PlaceVerdict free = OfGroupRow(row->front(), static_cast<int>(wanted));
    if (free == PlaceVerdict::kDatabaseFailed) return std::nullopt;
    if (free == PlaceVerdict::kFull) return PaidPlaces{PaidPlaces::kGone};
    kind = PaidPlaces::kRetaken;
    count = "UPDATE `competition`.`places` SET `paid` = `paid` + ?, `taken` = `taken` + ? "
            "WHERE `competitionname` = ? AND `enrollgroup` = ?";
  }
  std::vector<std::string> params{std::to_string(wanted)};
  if (!held) params.push_back(std::to_string(wanted));
  params.push_back(group->competition);
  params.push_back(group->group);
  if (session.Execute(count, params) != 1ULL) return std::nullopt;
  return PaidPlaces{kind};
}

bool GiveBackPaidPlaces(PooledSession& session, const std::string& trade_no) {
  const std::optional<std::vector<DbRow>> record =
      session.Query("SELECT `places` FROM `payment` WHERE `TradeNo` = ?", {trade_no});
  if (!record) return false;
  const long long places = record->empty() ? 0 : Number(record->front()[0]).value_or(0);
  if (places <= 0) return true;  // an unlimited group's: nothing is counted
  const std::optional<TradeGroup> group = GroupOfTrade(session, trade_no);
  if (!group) return false;
  if (!group->known) return true;
  if (!session.Execute("UPDATE `competition`.`places` SET `taken` = GREATEST(`taken` - ?, 0), "
                       "`paid` = GREATEST(`paid` - ?, 0) "
                       "WHERE `competitionname` = ? AND `enrollgroup` = ?",
                       {std::to_string(places), std::to_string(places), group->competition,
                        group->group})) {
    return false;
  }
  Recent().Forget(GroupKey(group->competition, group->group));
  return true;
}

void ForgetSeenPlaces(const std::string& competition, const std::string& group) {
  Recent().Forget(GroupKey(competition, group));
}

std::optional<std::vector<GroupPlaces>> ListPlaces(PooledSession& session) {
  const std::optional<std::vector<DbRow>> rows = session.Query(
      "SELECT `competitionname`, `enrollgroup`, `places`, `taken`, `paid` "
      "FROM `competition`.`places` ORDER BY `competitionname`, `enrollgroup`");
  if (!rows) return std::nullopt;
  std::vector<GroupPlaces> groups;
  for (const DbRow& row : *rows) {
    groups.push_back({ColumnText(row, 0), ColumnText(row, 1),
                      Number(row.size() > 2 ? row[2] : std::nullopt).value_or(0),
                      Number(row.size() > 3 ? row[3] : std::nullopt).value_or(0),
                      Number(row.size() > 4 ? row[4] : std::nullopt).value_or(0)});
  }
  return groups;
}

std::optional<bool> AnyPlaces(PooledSession& session) {
  const std::optional<std::vector<DbRow>> rows =
      session.Query("SELECT 1 FROM `competition`.`places` LIMIT 1");
  if (!rows) return std::nullopt;
  return !rows->empty();
}

}  // namespace ludora
