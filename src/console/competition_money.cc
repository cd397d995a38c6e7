// The summary's three statements (the rows by group and state, the places, the
// catalogue's groups) and how they meet. Each names a group with its collation key beside
// it, so that groups the database takes for one ("A" and "a", a trailing blank) are one
// here too.
#include "console/competition_money.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "console/enrollment_query.h"

namespace ludora {
namespace {

// Runs three queries in turn on the caller's session, folds their rows into one entry per group
// and sums the entries into totals. Rows meet through the hex collation key built here, not
// through the spelled name. The catalogue is folded first, so its groups keep its order; places
// come next and mark a group as limited; enrollments come last, because that mark decides whether
// they add to the place counts. A failed query yields no summary, not a partial one.
std::string KeyOf(const std::string& column) {
  return "HEX(WEIGHT_STRING(RTRIM(IFNULL(" + column + ", ''))))";
}

// Per group, state and refund state: rows, places they take, the fee paid of their
// confirmed trades (a trade with several rows counted at its first), and paid rows that
// have no record.
std::string RowsStatement() {
  // SummariseCompetition reads these columns by position, 0 to 7, so their order is fixed. MIN
  // picks one spelling per key. When a trade that paid 3000 has rows 5 and 9, row 5 adds 3000 and
  // row 9 adds 0, so the whole fee falls to the group and state of the lowest rowid.
  return "SELECT " + KeyOf("e.`enrollgroup`") + " AS `k`, MIN(IFNULL(e.`enrollgroup`, '')), " +
         EnrollmentStateSql() + " AS `s`, IFNULL(p.`refund_state`, '') AS `r`, COUNT(*), "
         "SUM(IF(e.`name2` IS NULL OR e.`name2` IN ('', 'none'), 1, 2)), "
         "SUM(IF(p.`confirmed_by` IS NOT NULL AND NOT EXISTS (SELECT 1 FROM `enrolllist` d "
         "WHERE d.`TradeNo` = e.`TradeNo` AND d.`rowid` < e.`rowid`), "
         "IFNULL(p.`fee_paid`, 0), 0)), "
         "SUM(e.`payed` = 'payed' AND p.`TradeNo` IS NULL) "
         "FROM `enrolllist` e LEFT JOIN `payment` p ON p.`TradeNo` = e.`TradeNo` "
         "WHERE e.`competitionname` = ? GROUP BY `k`, `s`, `r`";
}

std::string PlacesStatement() {
  return "SELECT " + KeyOf("`enrollgroup`") + ", `enrollgroup`, `places`, `taken`, `paid` "
         "FROM `competition`.`places` WHERE `competitionname` = ?";
}

std::string CatalogueStatement() {
  std::string statement = "SELECT ";
  for (int i = 1; i <= 10; ++i) {
    const std::string column = "`group" + std::to_string(i) + "`";
    statement += (i > 1 ? ", " : "") + KeyOf(column) + ", IFNULL(" + column + ", '')";
  }
  return statement + " FROM `competition`.`list` WHERE `name` = ?";
}

long long Number(const DbRow& row, size_t i) {
  const std::string text = ColumnText(row, i);
  long long value = 0;
  // from_chars leaves value untouched when it finds no number or one too large, so such text,
  // empty text included, counts as 0.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

void AddState(StateCounts& counts, EnrollmentState state, long long rows) {
  switch (state) {
    case EnrollmentState::kPaid: counts.paid += rows; break;
    case EnrollmentState::kHeld: counts.held += rows; break;
    case EnrollmentState::kLapsed: counts.lapsed += rows; break;
    case EnrollmentState::kRefunded: counts.refunded += rows; break;
    case EnrollmentState::kUnpaid: counts.unpaid += rows; break;
  }
}

void AddMoney(Money& money, const std::string& refund_state, int64_t fee_paid) {
  // Received grows whatever the refund state, since Kept subtracts the refund sums from it: a
  // "due" fee of 3000 adds 3000 here and to refund_pending, leaving 0 kept.
  money.received += fee_paid;
  if (refund_state == "due" || refund_state == "failed" || refund_state == "accepted") {
    money.refund_pending += fee_paid;
  } else if (refund_state == "refunded") {
    money.refunded += fee_paid;
  } else if (!refund_state.empty()) {
    money.refund_manual += fee_paid;  // "change", "closed"
  }
}

void AddGroup(GroupMoney& sum, const GroupMoney& group) {
  sum.limited = sum.limited || group.limited;
  // Unlimited groups add 0 places but do add paid and held ones, so in the totals paid, held and
  // free need not add up to places.
  sum.places += group.places;
  sum.paid_places += group.paid_places;
  sum.held_places += group.held_places;
  sum.free_places += group.free_places;
  sum.enrollments.paid += group.enrollments.paid;
  sum.enrollments.held += group.enrollments.held;
  sum.enrollments.lapsed += group.enrollments.lapsed;
  sum.enrollments.refunded += group.enrollments.refunded;
  sum.enrollments.unpaid += group.enrollments.unpaid;
  sum.money.received += group.money.received;
  sum.money.refund_pending += group.money.refund_pending;
  sum.money.refunded += group.money.refunded;
  sum.money.refund_manual += group.money.refund_manual;
}

}  // namespace

std::optional<CompetitionMoney> SummariseCompetition(PooledSession& session,
                                                     const std::string& competition) {
  const std::optional<std::vector<DbRow>> catalogue =
      session.Query(CatalogueStatement(), {competition});
  const std::optional<std::vector<DbRow>> places =
      catalogue ? session.Query(PlacesStatement(), {competition}) : std::nullopt;
  const std::optional<std::vector<DbRow>> rows =
      places ? session.Query(RowsStatement(), {competition}) : std::nullopt;
  if (!rows) return std::nullopt;

  CompetitionMoney summary;
  std::map<std::string, size_t> by_key;  // collation key to index in summary.groups
  const auto group_of = [&](const std::string& key, const std::string& name) -> GroupMoney& {
    // An existing key is left alone, so the first spelling seen stays. The map holds indexes
    // because the vector may reallocate as it grows; a returned reference is good only until
    // another group is added.
    auto [it, added] = by_key.emplace(key, summary.groups.size());
    if (added) {
      summary.groups.emplace_back();
      summary.groups.back().group = name;
    }
    return summary.groups[it->second];
  };
  for (const DbRow& row : *catalogue) {
    for (size_t i = 0; i + 1 < row.size(); i += 2) {
      if (!ColumnText(row, i + 1).empty()) group_of(ColumnText(row, i), ColumnText(row, i + 1));
    }
  }
  const size_t listed = summary.groups.size();

  for (const DbRow& row : *places) {
    GroupMoney& group = group_of(ColumnText(row, 0), ColumnText(row, 1));
    group.limited = true;
    group.places = Number(row, 2);
    const long long taken = Number(row, 3);
    group.paid_places = Number(row, 4);
    // Taken covers paid and held: with 20 places, 12 taken and 9 paid, 3 are held and 8 free; with
    // 22 taken, free stops at 0.
    group.held_places = std::max(taken - group.paid_places, 0LL);
    group.free_places = std::max(group.places - taken, 0LL);
  }
  for (const DbRow& row : *rows) {
    GroupMoney& group = group_of(ColumnText(row, 0), ColumnText(row, 1));
    const EnrollmentState state = kEnrollmentStates[std::clamp<long long>(Number(row, 2), 0, 4)];
    AddState(group.enrollments, state, Number(row, 4));
    // A limited group already has these counts from its places row; adding its enrollments would
    // count them twice.
    if (!group.limited) {
      if (state == EnrollmentState::kPaid) group.paid_places += Number(row, 5);
      if (state == EnrollmentState::kHeld) group.held_places += Number(row, 5);
    }
    AddMoney(group.money, ColumnText(row, 3), Number(row, 6));
    summary.paid_without_record += Number(row, 7);
  }

  // Sorting moves entries and makes the indexes in by_key stale, so it waits until group_of has
  // done its work.
  std::sort(summary.groups.begin() + static_cast<std::ptrdiff_t>(listed), summary.groups.end(),
            [](const GroupMoney& a, const GroupMoney& b) { return a.group < b.group; });
  for (const GroupMoney& group : summary.groups) AddGroup(summary.totals, group);
  return summary;
}

}  // namespace ludora
